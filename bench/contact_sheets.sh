#!/usr/bin/env bash
# Makes 1,000 1280×720 JPEG stills (as a frame export writes them) and times drawing and writing
# their 28 contact sheets. Usage: bench/contact_sheets.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVA_BUILD_DIR:-$ROOT/build}"
FFMPEG="$BUILD_DIR/libexec/kestrova/ffmpeg"
BENCH="$BUILD_DIR/bench/bench_contact_sheets"
for program in "$FFMPEG" "$BENCH"; do
  [ -x "$program" ] || { echo "missing $program: build first (./test.sh or cmake --build build)" >&2; exit 1; }
done
WORK="$(mktemp -d "$BUILD_DIR/bench-sheets-XXXXXX")"
trap 'rm -rf -- "$WORK"' EXIT
"$FFMPEG" -v error -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=40" -c:v mjpeg -q:v 5 \
  -start_number 1 "$WORK/%06d.jpg"
"$BENCH" "$WORK"
