# Timing helpers the benchmark scripts source: the best wall time of a command and a ratio.

# best_of N COMMAND...: the fastest of N runs, in seconds.
best_of() {
  local n=$1 best="" start end t
  shift
  for ((i = 0; i < n; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  printf '%.3f' "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
