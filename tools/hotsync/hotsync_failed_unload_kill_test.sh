#!/usr/bin/env bash
# Quorvel PC killed (SIGKILL) right before a file step (rename, unlink, truncate, sync, positioned
# write) of the unload that follows a failed one. The first unload's empty count table does not
# reach the handheld (it cannot store it), so the handheld keeps counts Quorvel PC has already
# exported and sends them again, first in its next count table, with new counts behind them. For
# every kill point (or MAX-POINTS of them, spread evenly) the second unload runs with the kill
# shim, Quorvel PC is started again, and the staff sync again while the handheld still holds
# counts. The day's exports must then hold every count exactly once, in every format.
# usage: hotsync_failed_unload_kill_test.sh QUORVEL-PC HOTSYNC KESTREL KILL-SHIM [MAX-POINTS]
set -euo pipefail
quorvel_pc=$1 hotsync=$2 kestrel=$3 shim=$4 max_points=${5:-1000}
source "$(dirname "$0")/kill_test_lib.sh"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0"
count() { echo "$1,L$(($1 % 3 + 1)),$(($1 % 500))"; }

handheld_counts() { "$hotsync" handheld --user Ana dump CONTAGEM.DBF | tail -n +2; }
# The day's count lines of one format's files (FOLDER PATTERN), sorted; a SAVE Quadrant file's
# store headers depend on how the counts fell into files, so only its count lines are compared.
exported() {
  local folder=${1%% *} pattern=${1#* }
  # shellcheck disable=SC2086
  { cat "$run/$folder"/$pattern 2>/dev/null || true; } | tr -d '\r' |
    { if [ "$folder" = SAVE ]; then grep '^3' || true; else cat; fi; } | sort
}

# The first unload: taken and exported, but the handheld keeps its counts.
new_environment "$work/run"
for i in $(seq 1 200); do count "$i"; done | "$kestrel" append "$WINEPREFIX/hotsync/devices/Ana/CONTAGEM.DBF" >/dev/null
"$hotsync" handheld --user Ana request unload
start_pc
"$hotsync" sync --user Ana --cannot-store CONTAGEM.DBF >/dev/null 2>&1 || true
stop_pc
[ "$(handheld_counts | wc -l)" -eq 200 ] || fail "the handheld did not keep its counts"
# New counts behind the ones sent before, and one of them counted again.
{ for i in $(seq 201 260); do count "$i"; done; count 7; } |
  "$kestrel" append "$WINEPREFIX/hotsync/devices/Ana/CONTAGEM.DBF" >/dev/null
"$hotsync" handheld --user Ana request unload
cp -a "$run" "$work/snapshot"

# What an uninterrupted second unload leaves, and how many kill points it has.
point=reference
start_pc KILL_COUNT="$work/count" LD_PRELOAD="$shim"
"$hotsync" sync --user Ana >/dev/null || fail "the reference HotSync failed"
stop_pc
points=$(cat "$work/count")
declare -A expected
for format in "TXT IE*.TXT" "CSV IE*.CSV" "SAVE IN*"; do
  expected[$format]=$(exported "$format")
done
sdf_lines=$(exported "TXT IE*.TXT" | wc -l)
[ "$sdf_lines" -eq 261 ] || fail "the reference exported $sdf_lines SDF lines, not 261"

step=$(((points + max_points - 1) / max_points))
tried=0
for ((at = 1; at <= points; at += step)); do
  point="kill before file step $at of $points"
  rm -rf "$run" && cp -a "$work/snapshot" "$run"
  start_pc KILL_AT="$at" LD_PRELOAD="$shim"
  "$hotsync" sync --user Ana >/dev/null 2>&1 || true
  stop_pc
  start_pc
  wait_for_owed_exports
  if [ -n "$(handheld_counts)" ]; then
    "$hotsync" handheld --user Ana request unload
    "$hotsync" sync --user Ana >/dev/null || fail "the HotSync after the restart failed"
  fi
  stop_pc
  [ -z "$(handheld_counts)" ] || fail "the handheld still holds counts"
  for format in "TXT IE*.TXT" "CSV IE*.CSV" "SAVE IN*"; do
    got=$(exported "$format")
    if [ "$got" != "${expected[$format]}" ]; then
      diff <(echo "${expected[$format]}") <(echo "$got") >&2 || true
      fail "${format%% *}: the day's exports differ from an uninterrupted unload (- missing, + extra)"
    fi
  done
  tried=$((tried + 1))
done
echo "kill points tried: $tried of $points"
