#!/usr/bin/env bash
# `kestrel copy` of a 1,000,000-record count table against `cp` of the same file, side by side in
# one run: the best of several runs of each, and their ratios. The copy syncs its target before it
# renames it into place, so that a crash never leaves a half-written table under the final name;
# the like-for-like peer is therefore cp followed by a sync of the new file (goal: the copy within
# 3x of it). The ratio to a bare cp, whose data may still sit in the page cache, is shown too.
# usage: kestrel_copy_bench.sh [KESTREL-BINARY] [RECORDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kestrel=${1:-$here/../build/release/bin/kestrel}
records=${2:-1000000}
runs=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/make_count_table.py" "$work/CONTAGEM.DBF" "$records"

# best_of CMD...: the shortest wall time of $runs runs, in seconds.
best_of() {
  local best="" start end t i
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

# cp, then the new file's data and metadata on disk, as the copy leaves its target.
cp_synced() { cp "$1" "$2" && sync "$2"; }

cp_ns=$(best_of cp "$work/CONTAGEM.DBF" "$work/CP.DBF")
cp_synced_ns=$(best_of cp_synced "$work/CONTAGEM.DBF" "$work/CPS.DBF")
copy_ns=$(best_of "$kestrel" copy "$work/CONTAGEM.DBF" "$work/COPIA.DBF")
cmp -s <(tail -c +33 "$work/CONTAGEM.DBF") <(tail -c +33 "$work/COPIA.DBF") ||
  { echo "kestrel copy wrote other records than the source holds" >&2; exit 1; }
size=$(stat -c %s "$work/CONTAGEM.DBF")
awk -v cp="$cp_ns" -v synced="$cp_synced_ns" -v copy="$copy_ns" -v n="$records" \
  -v size="$size" 'BEGIN {
  printf "copy of %d records (%.1f MB), best of 5\n", n, size / 1e6
  printf "  cp            %8.3f s\n", cp / 1e9
  printf "  cp + sync     %8.3f s\n", synced / 1e9
  printf "  kestrel copy  %8.3f s\n", copy / 1e9
  printf "  ratio kestrel copy / (cp + sync): %.2f (goal <= 3)\n", copy / synced
  printf "  ratio kestrel copy / cp: %.2f (the target not yet on disk after cp)\n", copy / cp
}'
