#!/usr/bin/env bash
# `kestrel sort` of a count table by "LOJA+CODIGO" against GNU sort (LC_ALL=C, stable, keyed on the
# same columns) ordering the same records as 31-byte fixed-width lines, side by side in one run:
# the best wall time of several runs of each, their ratio (goal: kestrel no slower), and the peak
# memory of each. Both outputs must hold the records in the same order. The processor time (user +
# system) is shown too: on a busy machine it varies less than the wall time.
# usage: kestrel_sort_bench.sh [KESTREL-BINARY] [RECORDS...]   (default 1000000 5000000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kestrel=${1:-$here/../build/release/bin/kestrel}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(1000000 5000000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# best_of RUNS CMD...: "wall-seconds processor-seconds peak-kilobytes": the shortest wall and
# processor times and the largest peak memory of RUNS runs of CMD.
best_of() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
runs, command = int(sys.argv[1]), sys.argv[2:]
wall = cpu = None
for _ in range(runs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    wall = elapsed if wall is None else min(wall, elapsed)
    cpu = used if cpu is None else min(cpu, used)
print(f"{wall:.6f} {cpu:.6f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
}

# records_as_lines DBF COUNT: the table's records without their deletion flags, one a line.
records_as_lines() {
  local header
  header=$(od -An -tu2 -j8 -N2 "$1" | tr -d ' ')
  tail -c +$((header + 1)) "$1" | head -c $(($2 * 31)) | fold -b -w 31 | cut -c2-
}

for records in "${sizes[@]}"; do
  runs=3
  ((records > 2000000)) && runs=1
  python3 "$here/make_count_table.py" "$work/CONTAGEM.DBF" "$records"
  records_as_lines "$work/CONTAGEM.DBF" "$records" > "$work/lines.txt"

  read -r gnu_s gnu_cpu gnu_kb < <(best_of "$runs" env LC_ALL=C sort -s -k1.21,1.24 -k1.1,1.20 \
    "$work/lines.txt" -o "$work/gnu.txt")
  read -r ours_s ours_cpu ours_kb < <(best_of "$runs" "$kestrel" sort "$work/CONTAGEM.DBF" \
    "$work/TEMPSORT.DBF" "LOJA+CODIGO")
  cmp -s <(records_as_lines "$work/TEMPSORT.DBF" "$records") "$work/gnu.txt" ||
    { echo "kestrel sort and GNU sort ordered the records differently" >&2; exit 1; }
  awk -v n="$records" -v runs="$runs" -v gs="$gnu_s" -v gc="$gnu_cpu" -v gk="$gnu_kb" \
    -v os="$ours_s" -v oc="$ours_cpu" -v ok="$ours_kb" 'BEGIN {
    printf "sort of %d records by LOJA+CODIGO, best of %d\n", n, runs
    printf "  GNU sort       %8.3f s wall  %8.3f s processor  %7.1f MB peak\n", gs, gc, gk / 1024
    printf "  kestrel sort   %8.3f s wall  %8.3f s processor  %7.1f MB peak\n", os, oc, ok / 1024
    printf "  ratio kestrel sort / GNU sort: %.2f wall (goal <= 1), %.2f processor\n", os / gs, oc / gc
  }'
  rm -f "$work"/*.DBF "$work"/*.txt
done
