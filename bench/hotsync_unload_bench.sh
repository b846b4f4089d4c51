#!/usr/bin/env bash
# An unload HotSync of a 100,000-count table with all four export formats, from `hotsync sync`
# start to exit, against the engine's own `kestrel copy` and `kestrel sort` of the same table in
# the same run. Parts: the transfer (start to the received count table's event) and each export
# (from the file each export writes). Goal: no part above 2x copy (sort for the SAVE Quadrant
# export, which sorts). Best of 3 HotSyncs.
# usage: hotsync_unload_bench.sh [KESTREL-BINARY] [RECORDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kestrel=${1:-$here/../build/release/bin/kestrel}
bin=$(dirname "$kestrel")
records=${2:-100000}
runs=3
for program in quorvel-pc hotsync; do
  [ -x "$bin/$program" ] || { echo "$bin/$program is missing: build it first" >&2; exit 1; }
done
work=$(mktemp -d)
pc=""
cleanup() {
  [ -n "$pc" ] && kill -9 "$pc" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A Windows environment of its own with the conduit registered, and the program in its own
# application folder with all four formats on, each into its own folder.
export WINEPREFIX="$work/wine" TMPDIR="$work" XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen
mkdir -p "$WINEPREFIX/drive_c/Palm" "$work/app" "$work/TXT" "$work/CSV" "$work/DBF" "$work/SAVE"
printf '%s\n' 'WINE REGISTRY Version 2' '' \
  '[Software\\U.S. Robotics\\Pilot Desktop\\Application0] 1700000000' \
  '"Conduit"="C:\\windows\\system32\\SFrmCn52.dll"' '"Creator"=dword:5152564c' >"$WINEPREFIX/user.reg"
cp "$bin/quorvel-pc" "$work/app/"
printf '%s\n' '[DIR]' "TXT=$work/TXT" "CSV=$work/CSV" "DBF=$work/DBF" "SVQ=$work/SAVE" \
  >"$work/app/quorvel-pc.ini"
"$work/app/quorvel-pc" >"$work/pc.log" 2>&1 &
pc=$!
for _ in $(seq 1 100); do [ -S "$WINEPREFIX/hotsync/sync.socket" ] && break; sleep 0.1; done
[ -S "$WINEPREFIX/hotsync/sync.socket" ] || { cat "$work/pc.log" >&2; exit 1; }
"$bin/hotsync" user add Bench >/dev/null
device="$WINEPREFIX/hotsync/devices/Bench"
python3 "$here/make_count_table.py" "$work/COUNTS.DBF" "$records"

now() { date +%s%N; }
mtime() { stat -c %.9Y "$1" | tr -d . ; }

# best_of CMD...: the shortest wall time of $runs runs, in nanoseconds.
best_of() {
  local best="" start t i
  for ((i = 0; i < runs; i++)); do
    start=$(now)
    "$@" >/dev/null
    t=$(($(now) - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
copy_ns=$(best_of "$kestrel" copy "$work/COUNTS.DBF" "$work/COPY.DBF")
sort_ns=$(best_of "$kestrel" sort "$work/COUNTS.DBF" "$work/SORTED.DBF" "LOJA+CODIGO")

best_total=""
for ((i = 0; i < runs; i++)); do
  cp "$work/COUNTS.DBF" "$device/CONTAGEM.DBF"
  "$bin/hotsync" handheld --user Bench request unload
  rm -f "$work"/TXT/IE* "$work"/CSV/IE* "$work"/DBF/IE* "$work"/SAVE/IN*
  start=$(now)
  received=""
  while IFS= read -r line; do
    case "$line" in *"/DBF/CONTAGEM.DBF, Param 1 (ok)"*) received=$(now) ;; esac
  done < <("$bin/hotsync" sync --verbose --user Bench)
  end=$(now)
  [ -n "$received" ] || { echo "the count table was not received" >&2; exit 1; }
  sdf=$(mtime "$work"/TXT/IE*.TXT); csv=$(mtime "$work"/CSV/IE*.CSV)
  dbf=$(mtime "$work"/DBF/IE*.DBF); save=$(mtime "$(ls "$work"/SAVE/IN* | head -1)")
  total=$((end - start))
  if [ -z "$best_total" ] || [ "$total" -lt "$best_total" ]; then
    best_total=$total
    parts="$((received - start)) $((sdf - received)) $((csv - sdf)) $((dbf - csv)) $((save - dbf))"
  fi
done
lines=$(wc -l <"$work"/TXT/IE*.TXT)
[ "$lines" -eq "$records" ] || { echo "the SDF export has $lines lines, not $records" >&2; exit 1; }

read -r transfer sdf_ns csv_ns dbf_ns save_ns <<<"$parts"
awk -v n="$records" -v total="$best_total" -v t="$transfer" -v s="$sdf_ns" -v c="$csv_ns" \
  -v d="$dbf_ns" -v q="$save_ns" -v copy="$copy_ns" -v sort="$sort_ns" 'BEGIN {
  printf "unload HotSync of %d counts, all four formats, best of 3\n", n
  printf "  kestrel copy          %8.3f s\n", copy / 1e9
  printf "  kestrel sort          %8.3f s\n", sort / 1e9
  printf "  hotsync sync (total)  %8.3f s\n", total / 1e9
  printf "    transfer            %8.3f s   ratio to copy %.2f (goal <= 2)\n", t / 1e9, t / copy
  printf "    SDF export          %8.3f s   ratio to copy %.2f (goal <= 2)\n", s / 1e9, s / copy
  printf "    CSV export          %8.3f s   ratio to copy %.2f (goal <= 2)\n", c / 1e9, c / copy
  printf "    DBF export          %8.3f s   ratio to copy %.2f (goal <= 2)\n", d / 1e9, d / copy
  printf "    SAVE export (sorts) %8.3f s   ratio to sort %.2f (goal <= 2)\n", q / 1e9, q / sort
}'
