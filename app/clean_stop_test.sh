#!/usr/bin/env bash
# Quorvel PC stopped by SIGTERM and SIGINT without a display, with real processes: it ends at once
# when no HotSync runs, waits for a connected HotSync peer and ends when that one is gone, says so
# in its log, removes the HotSync socket file and leaves the day's unification alone.
# usage: clean_stop_test.sh QUORVEL-PC
set -euo pipefail
quorvel_pc=$1
work=$(mktemp -d)
pc="" peer=""
cleanup() {
  [ -n "$pc" ] && kill -9 "$pc" 2>/dev/null
  [ -n "$peer" ] && kill -9 "$peer" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($step): $*" >&2
  [ -f "$work/pc.log" ] && tail -n 20 "$work/pc.log" >&2
  exit 1
}
export QT_QPA_PLATFORM=offscreen WINEPREFIX="$work/wine" TMPDIR="$work" XDG_RUNTIME_DIR="$work"
chmod 700 "$work"
mkdir -p "$work/app" "$work/TXT" "$work/wine/drive_c/Palm"
printf '%s\n' 'WINE REGISTRY Version 2' '' \
  '[Software\\U.S. Robotics\\Pilot Desktop\\Application0] 1700000000' \
  '"Conduit"="C:\\windows\\system32\\SFrmCn52.dll"' '"Creator"=dword:5152564c' >"$WINEPREFIX/user.reg"
printf '%s\n' '[DO]' 'UNI=Y' '' '[DIR]' "TXT=$work/TXT" >"$work/app/quorvel-pc.ini"
cp "$quorvel_pc" "$work/app/"
socket="$WINEPREFIX/hotsync/sync.socket"

start_pc() {
  "$work/app/$(basename "$quorvel_pc")" >"$work/pc.log" 2>&1 &
  pc=$!
  for _ in $(seq 1 300); do
    grep -q '> Aguardando o acionamento' "$work/pc.log" 2>/dev/null && [ -S "$socket" ] && return 0
    sleep 0.1
  done
  fail "Quorvel PC did not activate its support"
}
# waits up to $1 tenths of a second for Quorvel PC to end; its exit status in $status
wait_end() {
  for _ in $(seq 1 "$1"); do
    if ! kill -0 "$pc" 2>/dev/null; then
      status=0
      wait "$pc" || status=$?
      pc=""
      return 0
    fi
    sleep 0.1
  done
  fail "Quorvel PC still runs"
}
expect_clean_end() {
  [ "$status" = 0 ] || fail "exit status $status"
  grep -q "^> Sinal $1 recebido: Quorvel PC será encerrado" "$work/pc.log" || fail "no stop line"
  grep -q '^> Quorvel PC encerrado.' "$work/pc.log" || fail "no end line"
  [ ! -e "$socket" ] || fail "the socket file is left behind"
  ! grep -q 'Unificando' "$work/pc.log" || fail "the day was unified"
}

step="SIGTERM with no HotSync"
start_pc
kill -TERM "$pc"
wait_end 100
expect_clean_end SIGTERM

step="SIGINT while a HotSync peer is connected"
start_pc
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
open(sys.argv[2], "w").close()
time.sleep(60)
' "$socket" "$work/connected" &
peer=$!
for _ in $(seq 1 100); do [ -e "$work/connected" ] && break; sleep 0.1; done
[ -e "$work/connected" ] || fail "the peer did not connect"
kill -INT "$pc"
sleep 1
kill -0 "$pc" 2>/dev/null || fail "ended while a HotSync ran"
grep -q '^> Aguardando o fim do HotSync em andamento' "$work/pc.log" || fail "no waiting line"
kill "$peer"
wait "$peer" 2>/dev/null || true
peer=""
wait_end 100
expect_clean_end SIGINT
echo "clean stop: ok"
