# Shared by run.sh and test.sh: Debian packages, the build, and the test locale.
# shellcheck shell=bash

KESTROVA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVA_BUILD_DIR:-$KESTROVA_ROOT/build}"

BUILD_PACKAGES=(cmake ninja-build g++-12 lld pkgconf libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev libutf8proc-dev libsystemd-dev
  qt6-base-dev qt6-multimedia-dev libcairo2-dev libpango1.0-dev libturbojpeg0-dev libcurl4-openssl-dev libglib2.0-dev libsecret-1-dev libyuv-dev
  libxcb1-dev libxcb-randr0-dev libxcb-res0-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-xfixes0-dev
  libxcb-xinput-dev libxcb-damage0-dev libxcb-xtest0-dev libpulse-dev libpipewire-0.3-dev)
RUN_PACKAGES=(ffmpeg gifsicle fonts-dejavu-core qt6-qpa-plugins libqt6svg6 dbus-bin binutils
  desktop-file-utils xdg-utils pkexec libqt6multimedia6 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav gvfs gvfs-daemons gvfs-backends gvfs-fuse fuse3)
# The libFuzzer build is clang's (the main build is g++); CI fuzzes the socket and URL
# parsers for a short bounded time.
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev)
TEST_PACKAGES=(locales acl dosfstools exfatprogs e2fsprogs util-linux python3
  xvfb xauth x11-xserver-utils x11-utils xdotool xclip openbox dbus-daemon python3-dbusmock python3-dbus python3-gi openssl
  at-spi2-core python3-pyatspi gstreamer1.0-tools gnome-keyring libsecret-tools samba smbclient avahi-daemon avahi-utils iproute2 espeak-ng sox
  pulseaudio pulseaudio-utils stress-ng
  sway swaybg pipewire pipewire-pulse wireplumber xdg-desktop-portal xdg-desktop-portal-wlr libglib2.0-bin)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs only what is missing, so a second run touches nothing.
install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

build_tree() {
  local type="${1:-Release}"
  shift || true
  local sanitize=()
  # KESTROVA_SANITIZE=address,undefined (or thread) builds everything with those sanitizers.
  if [ -n "${KESTROVA_SANITIZE:-}" ]; then
    sanitize=(-DCMAKE_CXX_FLAGS="-fsanitize=$KESTROVA_SANITIZE -fno-omit-frame-pointer"
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$KESTROVA_SANITIZE")
  fi
  local debug=()
  # KESTROVA_DEBUG_FLAGS=-g1 keeps line tables only (backtraces still name lines) and saves
  # about a sixth of a Debug build's compile time; CI uses it.
  if [ -n "${KESTROVA_DEBUG_FLAGS:-}" ]; then
    debug=(-DCMAKE_CXX_FLAGS_DEBUG="$KESTROVA_DEBUG_FLAGS" -DCMAKE_C_FLAGS_DEBUG="$KESTROVA_DEBUG_FLAGS")
  fi
  # With precompiled headers (KESTROVA_PCH_FAMILIES) a build through ccache
  # (CMAKE_CXX_COMPILER_LAUNCHER=ccache) needs CCACHE_SLOPPINESS=pch_defines,time_macros, or
  # ccache compiles every file again; cmake/KestrovaPch.cmake adds it to the launcher.
  cmake -S "$KESTROVA_ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${sanitize[@]}" "${debug[@]}" "$@" >/dev/null
  cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}

# One test group checks number texts under a German locale.
ensure_test_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not generate de_DE.UTF-8"
  fi
}

# A private home and XDG folders for the tests, so nothing they start (the app, the keyring,
# gvfs, PulseAudio, Qt's file dialog) writes into the home of whoever runs them: HOME and the
# XDG_* variables name folders in a new temporary folder, TEST_TREE.
private_test_home() {
  TEST_TREE="$(mktemp -d "${TMPDIR:-/tmp}/kestrova-home.XXXXXX")"
  mkdir -p "$TEST_TREE/home" "$TEST_TREE/config" "$TEST_TREE/data" "$TEST_TREE/cache" "$TEST_TREE/state" \
    "$TEST_TREE/runtime"
  chmod 700 "$TEST_TREE/runtime"
  export HOME="$TEST_TREE/home" XDG_CONFIG_HOME="$TEST_TREE/config" XDG_DATA_HOME="$TEST_TREE/data"
  export XDG_CACHE_HOME="$TEST_TREE/cache" XDG_STATE_HOME="$TEST_TREE/state" XDG_RUNTIME_DIR="$TEST_TREE/runtime"
}

# Removes TEST_TREE, first letting go of what is still mounted in it (gvfs mounts its FUSE
# folder in the runtime folder).
remove_test_home() {
  [ -n "${TEST_TREE:-}" ] || return 0
  local mount
  awk -v tree="$TEST_TREE/" 'index($2, tree) == 1 { print $2 }' /proc/self/mounts | sort -r | while read -r mount; do
    umount -l "$mount" 2>/dev/null || fusermount3 -uz "$mount" 2>/dev/null || true
  done
  rm -rf "$TEST_TREE"
}

# Every file and folder below HOME_DIR with its type, size and change time, one a line, sorted;
# the folders given after it (and all below them) are left out. Written to OUTPUT.
home_snapshot() {
  local home="$1" output="$2"
  shift 2
  local prune=()
  local skip
  for skip in "$@"; do
    prune+=(-path "${skip%/}" -o)
  done
  find "$home" -xdev \( "${prune[@]}" -false \) -prune -o -printf '%y %s %C@ %p\n' 2>/dev/null | LC_ALL=C sort >"$output"
}

# Fails, naming what changed, when HOME_DIR differs from the snapshot in BEFORE.
home_unchanged() {
  local home="$1" before="$2"
  shift 2
  local after="$before.after"
  home_snapshot "$home" "$after" "$@"
  if ! cmp -s "$before" "$after"; then
    echo "The tests changed $home (lines: - before, + after):"
    diff "$before" "$after" | grep '^[<>]' | sed 's/^</-/; s/^>/+/' | head -n 50
    return 1
  fi
}
