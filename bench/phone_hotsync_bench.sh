#!/usr/bin/env bash
# The phone's HotSyncs in headless Chromium against the `hotsync` stand-in's, through the same
# release Quorvel PC in the same run: a load of 100,000 products and an unload of 20,000 counts
# (phone_hotsync_bench.mjs). Goal: the phone within 3x the stand-in. Best of 3.
# usage: phone_hotsync_bench.sh [KESTREL-BINARY] [PRODUCTS] [COUNTS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(dirname "${1:-$here/../build/release/bin/kestrel}")
for program in quorvel-pc quorvel-devices hotsync; do
  [ -x "$bin/$program" ] || { echo "$bin/$program is missing: build it first" >&2; exit 1; }
done
exec node "$here/phone_hotsync_bench.mjs" "$bin" "${2:-100000}" "${3:-20000}"
