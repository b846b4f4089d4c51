# The demo of the whole job, shared by ./scripts/run and ./scripts/screenshots: a Windows
# environment with the conduit software's stand-ins, Quorvel PC in its own application folder with
# all four formats and same-day unification on, and a demo user's HotSyncs. Sourced after lib.sh,
# never run on its own. Needs the release build's quorvel-pc, hotsync and RDKINST.exe.

# demo_environment DIR: sets WINEPREFIX and the demo's folders under DIR and installs what is
# missing there: Program Files, the conduit library the registration looks for (the stand-in needs
# none, so the file only marks it installed), the installer tool, and the program with its settings.
demo_environment() {
  demo_dir=$1
  demo_bin="$repo_root/build/release/bin"
  export WINEPREFIX="$demo_dir/wine"
  demo_app="$demo_dir/Quorvel PC"
  demo_repos="$demo_dir/Repositorios"
  demo_user=Demo
  demo_socket="$WINEPREFIX/hotsync/sync.socket"
  local tools="$WINEPREFIX/drive_c/Program Files/Satellite Forms Runtime/Palm"
  local system="$WINEPREFIX/drive_c/windows/system32"
  mkdir -p "$system" "$tools" "$demo_app" "$demo_repos"/{TXT,CSV,DBF,SAVE}
  [ -f "$WINEPREFIX/system.reg" ] || printf '%s\n' 'WINE REGISTRY Version 2' '' \
    '[Software\\Microsoft\\Windows\\CurrentVersion] 1700000000' \
    '"ProgramFilesDir"="C:\\Program Files"' >"$WINEPREFIX/system.reg"
  [ -f "$system/SFrmCn52.dll" ] || echo "conduit library of the HotSync stand-in (no code)" >"$system/SFrmCn52.dll"
  cp -u "$demo_bin/RDKINST.exe" "$tools/"
  cp -u "$demo_bin/quorvel-pc" "$demo_app/"
  [ -f "$demo_app/quorvel-pc.ini" ] || printf '%s\n' '[DO]' 'UNI=Y' '' '[DIR]' \
    "TXT=$demo_repos/TXT" "CSV=$demo_repos/CSV" "DBF=$demo_repos/DBF" "SVQ=$demo_repos/SAVE" \
    >"$demo_app/quorvel-pc.ini"
}

# demo_register_conduit: what the installer tool does when the first start asks it, without the
# start and its message boxes (for runs nobody watches).
demo_register_conduit() {
  demo_conduit_registered && return 0
  local tools="$WINEPREFIX/drive_c/Program Files/Satellite Forms Runtime/Palm"
  (cd "$tools" && ./RDKINST.exe -condpath "$WINEPREFIX/drive_c/windows/system32/SFrmCn52.dll" \
    -crtreg QRVL -restarths -quiet)
}

demo_conduit_registered() { grep -qi '"Creator"=dword:5152564c' "$WINEPREFIX/user.reg" 2>/dev/null; }

# demo_first_start: the start that finds the conduit missing, has the installer register it and
# ends; then waits for the installer (which is not waited for by the program) to finish.
demo_first_start() {
  demo_conduit_registered && return 0
  [ -S "$demo_socket" ] && return 0
  echo "== First start of Quorvel PC: the conduit is not registered yet"
  "$demo_app/quorvel-pc" || true
  local i
  for i in $(seq 1 50); do demo_conduit_registered && return 0; sleep 0.2; done
  echo "The installer tool did not register the conduit." >&2
  return 1
}

# demo_start: starts Quorvel PC in the background (its pid in demo_pc) and waits until its
# HotSync support serves the socket: a socket made anew, since one may be left by a program that
# was killed. A Quorvel PC already running takes the start as a second one and ends at once; its
# socket then serves.
demo_start() {
  echo "== Starting Quorvel PC"
  local before now i
  before=$(stat -c %i "$demo_socket" 2>/dev/null || echo none)
  "$demo_app/quorvel-pc" &
  demo_pc=$!
  for i in $(seq 1 150); do
    now=$(stat -c %i "$demo_socket" 2>/dev/null || echo none)
    [ "$now" != none ] && [ "$now" != "$before" ] && return 0
    if ! kill -0 "$demo_pc" 2>/dev/null; then
      wait "$demo_pc" && [ -S "$demo_socket" ] && return 0
      break
    fi
    sleep 0.2
  done
  echo "Quorvel PC did not activate its HotSync support; see its log above." >&2
  return 1
}

demo_hotsync() { "$demo_bin/hotsync" "$@"; }

# demo_pair_phone: a one-time pairing link and its QR code, so that a phone on the same network can
# be the handheld of the running demo (Quorvel PC serves it on the web port while support is on).
demo_pair_phone() {
  echo "== A phone as the handheld: pair it once with this link or code"
  "$demo_bin/quorvel-devices" --ini "$demo_app/quorvel-pc.ini" pair Celular ||
    echo "(no pairing link could be made; see above)"
}

# demo_wait_for_stop: waits until Quorvel PC ends. Ctrl-C (or a SIGTERM to this script) is passed
# on to it, and it stops as at a system shutdown: a running HotSync finishes first, the socket file
# goes, the day's unification waits for the next "Desativar".
demo_wait_for_stop() {
  trap 'kill -INT "$demo_pc" 2>/dev/null || true' INT
  trap 'kill -TERM "$demo_pc" 2>/dev/null || true' TERM
  # A trapped signal ends `wait` early; wait again until the program has really ended.
  while kill -0 "$demo_pc" 2>/dev/null; do
    wait "$demo_pc" || true
  done
  trap - INT TERM
}

# demo_hotsyncs: the demo user's handheld counts two stores and unloads; then a product file is
# dropped into the CSV repository and the handheld loads it.
demo_hotsyncs() {
  demo_hotsync user list | cut -f2 | grep -x "$demo_user" >/dev/null ||
    demo_hotsync user add "$demo_user"
  echo "== The staff count two stores on the handheld and choose an unload"
  local code store qty
  while read -r code store qty; do
    demo_hotsync handheld --user "$demo_user" count "$code" "$store" "$qty"
  done <<'COUNTS'
7891000100103 L001 12
7891000100110 L001 5
7891000100127 L001 40
7891000100103 L002 3
7891000100134 L002 18
COUNTS
  demo_hotsync handheld --user "$demo_user" request unload
  echo "== HotSync (unload)"
  demo_hotsync sync --user "$demo_user" || echo "(the HotSync reported a failure; see above)"

  echo "== A product file dropped into the CSV repository, and a load chosen on the handheld"
  # One file: with both PRODUTOS.txt and PRODUTOS.csv the CSV import would replace the other.
  printf '%s\r\n' '7891000100103,"CAFE TORRADO 500G"' '7891000100110,"ACUCAR REFINADO 1KG"' \
    '7891000100127,"ARROZ TIPO 1 5KG"' '7891000100134,"FEIJAO CARIOCA 1KG"' \
    '7891000100141,"OLEO DE SOJA 900ML"' >"$demo_repos/CSV/PRODUTOS.csv"
  demo_hotsync handheld --user "$demo_user" request load
  echo "== HotSync (load)"
  demo_hotsync sync --user "$demo_user" || echo "(the HotSync reported a failure; see above)"
}
