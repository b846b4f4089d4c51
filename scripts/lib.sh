# Shared helpers for the project's scripts: package checks and the CMake configurations.
# Sourced, never run on its own.

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages every build needs.
build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libcli11-dev nlohmann-json3-dev libsimpleini-dev libsodium-dev
  libssl-dev openssl libqrencode-dev zlib1g-dev qt6-httpserver-dev qt6-websockets-dev
  fonts-dejavu-core
)
# Independent DBF tools the tests use as judges of what we write and read.
peer_packages=(python3 python3-dbf python3-dbfread gdal-bin shapelib libshp-dev)
# Fuzzing and sanitizer runtimes.
fuzz_packages=(clang libclang-rt-14-dev)
# A real display for screenshots.
screen_packages=(xvfb x11-utils xauth twm xfonts-base trayer imagemagick xdotool)
# The phone handheld: node and npm for its packages and tests, Chromium for its browser tests.
web_packages=(nodejs npm chromium)

# ensure_packages PKG...: installs those that are missing; `apt-get update` only when needed.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
}

# ensure_web_packages: installs what of web_packages is missing. node and npm are judged by their
# commands, not by Debian's package names: a node packaged elsewhere may bundle its own npm, and
# Debian's npm package would then conflict with it.
ensure_web_packages() {
  local wanted=() p
  for p in "${web_packages[@]}"; do
    case $p in
      nodejs) command -v node >/dev/null || wanted+=("$p") ;;
      npm) command -v npm >/dev/null || wanted+=("$p") ;;
      *) wanted+=("$p") ;;
    esac
  done
  ensure_packages "${wanted[@]}"
}

# ensure_web_modules: the phone handheld's npm packages in web/node_modules, installed from the
# committed lockfile when missing or older than it. The build takes the barcode reader from there.
ensure_web_modules() {
  local web="$repo_root/web"
  command -v node >/dev/null || ensure_packages nodejs
  command -v npm >/dev/null || ensure_packages npm
  if [ ! -d "$web/node_modules" ] || [ "$web/package-lock.json" -nt "$web/node_modules" ]; then
    echo "Installing the phone handheld's npm packages (npm ci in web/)..." >&2
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error) >&2
    touch "$web/node_modules"
  fi
}

# configure_and_build DIR BUILD_TYPE [CMAKE ARGS...]: configures once, then builds incrementally.
configure_and_build() {
  local dir=$1 type=$2
  shift 2
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$repo_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  fi
  cmake --build "$dir"
}

# build_quietly DIR BUILD_TYPE TARGET...: configures once, then builds only the targets given; the
# build's lines go to DIR/build.log and are shown only when the build fails.
build_quietly() {
  local dir=$1 type=$2
  shift 2
  mkdir -p "$dir"
  if { [ -f "$dir/build.ninja" ] ||
    cmake -S "$repo_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type"; } >"$dir/build.log" 2>&1 &&
    cmake --build "$dir" --target "$@" >>"$dir/build.log" 2>&1; then
    return 0
  fi
  tail -n 40 "$dir/build.log" >&2
  echo "The build failed; its whole output is in $dir/build.log" >&2
  return 1
}

# Qt without a display: the offscreen platform needs a private runtime folder.
use_offscreen_if_headless() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
  fi
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/runtime-$(id -u)"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  fi
}
