# What the HotSync kill tests share: a work folder removed at the end, a Windows environment with
# the conduit registered and Quorvel PC in its own folder with all four formats on, and starting
# and killing Quorvel PC. Sourced by the kill test scripts, never run on its own. The scripts set
# quorvel_pc and hotsync before sourcing it, and `point` (what is being tried) as they go.

work=$(mktemp -d)
pc=""
point=setup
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

# new_environment RUN: the Windows environment in RUN, with the HotSync user Ana and her empty
# handheld.
new_environment() {
  run=$1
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
}

# start_pc [NAME=VALUE...]: starts Quorvel PC with those variables and waits until its support is
# active, or until it is gone (a kill point during its start).
start_pc() {
  starts=$((starts + 1))
  pc_log="$run/pc$starts.log"
  env "$@" "$run/app/$(basename "$quorvel_pc")" >"$pc_log" 2>&1 &
  pc=$!
  for _ in $(seq 1 300); do
    grep -q '> Aguardando o acionamento' "$pc_log" 2>/dev/null && return 0
    kill -0 "$pc" 2>/dev/null || return 0
    sleep 0.1
  done
  fail "Quorvel PC did not activate its support"
}

stop_pc() {
  kill -9 "$pc" 2>/dev/null || true
  wait "$pc" 2>/dev/null || true
  pc=""
}

# The batch tables of the dBase folder: counts the ledger still owes to some format.
owed_batches() { compgen -G "$run/DBF/LOTE*.DBF" >/dev/null; }

# wait_for_owed_exports: Quorvel PC exports at its start what the ledger still owes.
wait_for_owed_exports() {
  for _ in $(seq 1 600); do
    owed_batches || return 0
    sleep 0.1
  done
  fail "the counts owed at the restart were not exported"
}
