#!/usr/bin/env bash
# `kestrel pack` of a 1,000,000-record count table with every tenth record marked deleted, and
# `kestrel update` of every record of it, against `kestrel copy` of the same table, side by side in
# one run: the best of several runs of each, and their ratios (goal: each within 1.5x of copy).
# Pack writes what copy writes (the records not marked deleted, synced, moved into place); update
# rewrites every record in place, in runs under the table lock as the application's editors do.
# Each pack and update starts from the same table, put back untimed before every run.
# usage: kestrel_edit_bench.sh [KESTREL-BINARY] [RECORDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kestrel=${1:-$here/../build/release/bin/kestrel}
records=${2:-1000000}
runs=3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/make_count_table.py" "$work/TEMPLATE.DBF" "$records"
"$kestrel" delete "$work/TEMPLATE.DBF" --where "MOD(RECNO(), 10) = 0" >/dev/null 2>&1

# best_of CMD...: the shortest wall time of $runs runs, in nanoseconds; the table is put back
# from the template before each run.
best_of() {
  local best="" start end t i
  for ((i = 0; i < runs; i++)); do
    cp "$work/TEMPLATE.DBF" "$work/CONTAGEM.DBF"
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

copy_ns=$(best_of "$kestrel" copy "$work/CONTAGEM.DBF" "$work/COPIA.DBF")
pack_ns=$(best_of "$kestrel" pack "$work/CONTAGEM.DBF")
kept=$("$kestrel" info "$work/CONTAGEM.DBF" | awk '/^Records:/ { print $2 }')
[ "$kept" -eq $((records - records / 10)) ] ||
  { echo "pack kept $kept records, not $((records - records / 10))" >&2; exit 1; }
update_ns=$(best_of "$kestrel" update "$work/CONTAGEM.DBF" --set "ESTOQUE=ESTOQUE+1")
changed=$("$kestrel" eval "$work/CONTAGEM.DBF" "ESTOQUE" | sed -n 1p | cut -f2)
[ "$changed" = "1" ] || { echo "update left record 1 at $changed, not 1" >&2; exit 1; }
awk -v copy="$copy_ns" -v pack="$pack_ns" -v update="$update_ns" -v n="$records" 'BEGIN {
  printf "%d records, every tenth marked deleted; best of 3\n", n
  printf "  kestrel copy    %8.3f s\n", copy / 1e9
  printf "  kestrel pack    %8.3f s   ratio to copy %.2f (goal <= 1.5)\n", pack / 1e9, pack / copy
  printf "  kestrel update  %8.3f s   ratio to copy %.2f (goal <= 1.5)\n", update / 1e9,
    update / copy
}'
