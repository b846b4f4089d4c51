#!/usr/bin/env bash
# Quorvel PC killed (SIGKILL) at every point of an unload HotSync: after each line `hotsync sync`
# prints (the welcome and every event), once more after the HotSync, and at several moments of the
# exports, which run after the last command's line. Each time Quorvel PC is started again and the
# staff sync again while the handheld still holds counts. The day's exports must then hold every
# count exactly once, like a HotSync that was never interrupted, and the handheld's counts may be
# gone only when they are in the dBase folder.
# usage: hotsync_kill_test.sh QUORVEL-PC HOTSYNC KESTREL
set -euo pipefail
quorvel_pc=$1 hotsync=$2 kestrel=$3
# Enough counts that the exports take a while, so kills land inside them.
records=30000
work=$(mktemp -d)
pc=""
cleanup() {
  [ -n "$pc" ] && kill -9 "$pc" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen
fail() {
  echo "FAIL ($point): $*" >&2
  [ -n "${pc_log:-}" ] && tail -n 30 "$pc_log" >&2
  exit 1
}

# fresh: a new Windows environment with the conduit registered, the program in its own folder
# with all four formats on, and a handheld holding the counts of two stores.
fresh() {
  run="$work/$1"
  mkdir -p "$run/app" "$run/TXT" "$run/CSV" "$run/DBF" "$run/SAVE" "$run/wine/drive_c/Palm"
  chmod 700 "$run"
  starts=0
  export WINEPREFIX="$run/wine" TMPDIR="$run" XDG_RUNTIME_DIR="$run"
  printf '%s\n' 'WINE REGISTRY Version 2' '' \
    '[Software\\U.S. Robotics\\Pilot Desktop\\Application0] 1700000000' \
    '"Conduit"="C:\\windows\\system32\\SFrmCn52.dll"' '"Creator"=dword:5152564c' >"$WINEPREFIX/user.reg"
  cp "$quorvel_pc" "$run/app/"
  printf '%s\n' '[DIR]' "TXT=$run/TXT" "CSV=$run/CSV" "DBF=$run/DBF" "SVQ=$run/SAVE" >"$run/app/quorvel-pc.ini"
  "$hotsync" user add Ana >/dev/null
  for i in $(seq 1 "$records"); do echo "P$((i * 37 % 100003)),L$((i % 2 + 1)),$((i % 999))"; done |
    "$kestrel" append "$WINEPREFIX/hotsync/devices/Ana/CONTAGEM.DBF"
  "$hotsync" handheld --user Ana request unload
}
start_pc() {
  starts=$((starts + 1))
  pc_log="$run/pc$starts.log"
  "$run/app/$(basename "$quorvel_pc")" >"$pc_log" 2>&1 &
  pc=$!
  for _ in $(seq 1 300); do
    grep -q '> Aguardando o acionamento' "$pc_log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "Quorvel PC did not activate its support"
}
stop_pc() {
  kill -9 "$pc" 2>/dev/null || true
  wait "$pc" 2>/dev/null || true
  pc=""
}
handheld_counts() { "$hotsync" handheld --user Ana dump CONTAGEM.DBF | tail -n +2 | sort; }
exported() { { cat "$run"/TXT/IE*.TXT 2>/dev/null || true; } | tr -d '\r' | sort; }
# Counts that a restart finds waiting are exported once support is on: wait for them.
wait_for_waiting_exports() {
  for _ in $(seq 1 600); do
    compgen -G "$run/DBF/LOTE*.DBF" >/dev/null || return 0
    sleep 0.1
  done
  fail "the counts waiting at the restart were not exported"
}
# The counts kept in the dBase folder: a batch's own table while the ledger owes exports of it,
# else the received table.
dbase_counts() {
  local table
  for table in "$run"/DBF/LOTE*.DBF "$run/DBF/CONTAGEM.DBF"; do
    [ -f "$table" ] || continue
    "$kestrel" dump --csv "$table" | tail -n +2 | sort
    return 0
  done
}

# The reference: one HotSync that nobody interrupts.
point=reference
fresh reference
counts=$(handheld_counts)
start_pc
"$hotsync" sync --user Ana >/dev/null || fail "the reference HotSync failed"
stop_pc
expected=$(exported)
[ "$(echo "$expected" | wc -l)" -eq "$records" ] || fail "the reference exported $(echo "$expected" | wc -l) lines"

tried=0
# LINE or LINE+SECONDS: the kill comes that long after the line.
for at in 1 2 3 4 5 6 7 8 6+0.02 6+0.05 6+0.1 6+0.2 6+0.4; do
  kill_after=${at%%+*} delay=0
  [ "$at" != "$kill_after" ] && delay=${at#*+}
  point="kill $delay s after line $kill_after"
  fresh "k$at"
  start_pc
  n=0
  while IFS= read -r line; do
    n=$((n + 1))
    [ "$n" -eq "$kill_after" ] && { sleep "$delay"; kill -9 "$pc" 2>/dev/null || true; }
  done < <("$hotsync" sync --user Ana 2>/dev/null || true)
  # Line 8 is past the last one (7, the end): the kill lands after the HotSync.
  stop_pc
  tried=$((tried + 1))
  # What the kill left in the dBase folder: the batch tables still owed, the ledger.
  left=$(ls "$run/DBF" | tr '\n' ' ')
  # The handheld's counts are gone only when the dBase folder or the exports hold them.
  if [ -z "$(handheld_counts)" ] && [ "$(dbase_counts)" != "$counts" ] && [ "$(exported)" != "$expected" ]; then
    fail "the handheld was emptied but the counts are neither in the dBase folder nor exported"
  fi
  start_pc
  wait_for_waiting_exports
  if [ -n "$(handheld_counts)" ]; then
    "$hotsync" handheld --user Ana request unload
    "$hotsync" sync --user Ana >/dev/null || fail "the HotSync after the restart failed"
  fi
  stop_pc
  [ -z "$(handheld_counts)" ] || fail "the handheld still holds counts"
  got=$(exported)
  if [ "$got" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$got") >&2 || true
    fail "the day's exports differ from an uninterrupted HotSync (- missing, + extra)"
  fi
  echo "ok: $point (left: $left)"
done
echo "kill points tried: $tried"
