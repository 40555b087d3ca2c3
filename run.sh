#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrova. With a display the desktop application
# opens, and the given files are handed to it as opened files. Without one, the command-line
# tool does the main job instead: the given files are converted with the built-in H.264 preset
# next to their source; without files, a generated 10 s sample clip in the user's cache folder
# is converted.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
# A build folder of its own, so the tests' Debug build is not rebuilt as Release each time.
BUILD_DIR="${KESTROVA_BUILD_DIR:-$KESTROVA_ROOT/build-release}"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
build_tree Release -DBUILD_TESTING=OFF
KESTROVA="$BUILD_DIR/libexec/kestrova/kestrova"

if [ -n "${DISPLAY:-}" ]; then
  exec "$BUILD_DIR/bin/kestrova-app" "$@"
fi
echo "No display (\$DISPLAY is empty): converting with the command-line tool instead of opening the window."

if [ "$#" -gt 0 ]; then
  exec "$KESTROVA" convert --preset mp4-h264 -- "$@"
fi

# $XDG_CACHE_HOME counts only when it is an absolute path.
case "${XDG_CACHE_HOME:-}" in
  /*) CACHE_HOME="$XDG_CACHE_HOME" ;;
  *) CACHE_HOME="$HOME/.cache" ;;
esac
SAMPLE_DIR="$CACHE_HOME/kestrova"
mkdir -p "$CACHE_HOME"
mkdir -p -m 0700 "$SAMPLE_DIR"
SAMPLE="$SAMPLE_DIR/sample.mp4"
if [ ! -f "$SAMPLE" ]; then
  echo "Generating a 10 s sample clip: $SAMPLE"
  PARTIAL="$SAMPLE_DIR/.sample-$$.mp4"
  trap 'rm -f -- "$PARTIAL"' EXIT
  "$BUILD_DIR/libexec/kestrova/ffmpeg" -nostdin -v error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=10" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -shortest "$PARTIAL"
  mv -n -- "$PARTIAL" "$SAMPLE"
fi

RESULT="$("$KESTROVA" convert --preset mp4-h264 "$SAMPLE")"
echo "Converted the sample clip: $RESULT"
