#!/usr/bin/env bash
# Times `kestrova cut` on a generated 60 s 1080p clip against a bare `ffmpeg -c copy` cut of
# the same range.
# Usage: bench/fast_cut.sh [start (default 10)] [end (default 40)]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVA_BUILD_DIR:-$ROOT/build}"
KESTROVA="$BUILD_DIR/libexec/kestrova/kestrova"
FFMPEG="$BUILD_DIR/libexec/kestrova/ffmpeg"
START="${1:-10}"
END="${2:-40}"

for program in "$KESTROVA" "$FFMPEG"; do
  [ -x "$program" ] || { echo "missing $program: build first (./test.sh or cmake --build build)" >&2; exit 1; }
done

WORK="$(mktemp -d "$BUILD_DIR/bench-cut-XXXXXX")"
trap 'rm -rf -- "$WORK"' EXIT
mkdir -p "$WORK/tool"
CLIP="$WORK/clip.mp4"
"$FFMPEG" -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=60" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
  -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest "$CLIP"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

start="$(now)"
"$KESTROVA" cut --start "$START" --end "$END" --output-dir "$WORK/tool" "$CLIP" >/dev/null 2>&1
tool="$(elapsed "$start" "$(now)")"

duration="$(awk -v s="$START" -v e="$END" 'BEGIN { printf "%.6f", e - s }')"
start="$(now)"
"$FFMPEG" -v error -y -ss "$START" -i "$CLIP" -t "$duration" -map 0:v:0 -map 0:a:0 -c copy "$WORK/bare.mp4"
bare="$(elapsed "$start" "$(now)")"

echo "kestrova cut: $tool s (plan, copy, boundary decodes, verification, publication)"
echo "ffmpeg -c copy: $bare s"
