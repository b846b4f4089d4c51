#!/usr/bin/env bash
# The table engine against independent DBF tools doing the same work in the same run, printing
# the best wall time of each and the ratio (ours / peer's):
#   - appending count records (CODIGO C20, LOJA C4, ESTOQUE N6) to a new table through the handler
#     (count_append), against a small C program on shapelib (bench/shp_count_append.c);
#     goal: no slower (ratio at most 1);
#   - writing that table as CSV with `kestrel dump --csv`, against shapelib's dbfdump and GDAL's
#     ogr2ogr -f CSV; goal: at most a quarter of the fastest peer's time;
#   - `kestrel append` of the same records as CSV lines into a table opened shared, against the
#     shapelib program; goal: at most 1.5 times its time;
#   - `kestrel dump --json` against `kestrel dump --csv` of that table; goal: at most 2 times.
# usage: kestrel_storage_bench.sh [KESTREL-BINARY] [RECORDS]   (default 1000000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kestrel=${1:-$here/../build/release/bin/kestrel}
records=${2:-1000000}
bin=$(dirname "$kestrel")
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/shp_count_append" "$here/shp_count_append.c" -lshp

source "$here/timing.sh"

echo "Count table of $records records"
ours=$(best_of 3 "$bin/count_append" "$work/ours.dbf" "$records")
peer=$(best_of 3 "$work/shp_count_append" "$work/peer.dbf" "$records")
echo "  append   kestrel handler       ${ours}s"
echo "           shapelib              ${peer}s   ratio $(ratio "$ours" "$peer")"
shared=$(best_of 3 "$bin/count_append" "$work/shared.dbf" "$records" --shared)
echo "           kestrel, opened shared ${shared}s   ratio $(ratio "$shared" "$peer")"

dump=$(best_of 5 "$kestrel" dump --csv "$work/ours.dbf")
dbfdump=$(best_of 3 dbfdump "$work/ours.dbf")
ogr=$(best_of 3 ogr2ogr -f CSV /vsistdout/ "$work/ours.dbf")
fastest=$dbfdump
if awk -v a="$ogr" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then fastest=$ogr; fi
echo "  dump     kestrel dump --csv    ${dump}s"
echo "           dbfdump (shapelib)    ${dbfdump}s   ratio $(ratio "$dump" "$dbfdump")"
echo "           ogr2ogr -f CSV (GDAL) ${ogr}s   ratio $(ratio "$dump" "$ogr")"
echo "           against the fastest peer: ratio $(ratio "$dump" "$fastest") (goal: at most 0.25)"

awk -v n="$records" 'BEGIN { for (i = 0; i < n; i++) printf "P%07d,L%03d,%d\n", i, i % 100, i % 1000 }' \
  >"$work/count.csv"
# A fresh table per run: each run appends to an empty one.
append_once() {
  "$kestrel" create "$work/appended.dbf" "CODIGO;C;20;0" "LOJA;C;4;0" "ESTOQUE;N;6;0" &&
    "$kestrel" append "$work/appended.dbf" <"$work/count.csv"
}
appended=$(best_of 3 append_once)
echo "  append   kestrel append (CSV, shared) ${appended}s"
echo "           shapelib              ${peer}s   ratio $(ratio "$appended" "$peer") (goal: at most 1.5)"

json=$(best_of 5 "$kestrel" dump --json "$work/ours.dbf")
echo "  dump     kestrel dump --json   ${json}s"
echo "           kestrel dump --csv    ${dump}s   ratio $(ratio "$json" "$dump") (goal: at most 2)"
