#!/usr/bin/env bash
# Times `kestrova cut` on a generated 60 s 1080p clip against a bare `ffmpeg -c copy` cut of
# the same range, in paired runs; prints the medians and the median of the pairs' ratios.
# Usage: bench/fast_cut.sh [start (default 3.3)] [end (default 17.1)] [runs (default 5)]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVA_BUILD_DIR:-$ROOT/build}"
KESTROVA="$BUILD_DIR/libexec/kestrova/kestrova"
FFMPEG="$BUILD_DIR/libexec/kestrova/ffmpeg"
START="${1:-3.3}"
END="${2:-17.1}"
RUNS="${3:-5}"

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
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

duration="$(awk -v s="$START" -v e="$END" 'BEGIN { printf "%.6f", e - s }')"
tool_times=()
bare_times=()
ratios=()
for run in $(seq 1 "$RUNS"); do
  rm -f "$WORK"/tool/* "$WORK/bare.mp4"
  start="$(now)"
  "$KESTROVA" cut --start "$START" --end "$END" --output-dir "$WORK/tool" "$CLIP" >/dev/null 2>&1
  tool_times+=("$(elapsed "$start" "$(now)")")
  start="$(now)"
  "$FFMPEG" -v error -y -ss "$START" -i "$CLIP" -t "$duration" -map 0:v:0 -map 0:a:0 -c copy "$WORK/bare.mp4"
  bare_times+=("$(elapsed "$start" "$(now)")")
  ratios+=("$(awk -v t="${tool_times[-1]}" -v b="${bare_times[-1]}" 'BEGIN { printf "%.2f", t / b }')")
  echo "run $run: kestrova cut ${tool_times[-1]} s, ffmpeg -c copy ${bare_times[-1]} s"
done
echo "median: kestrova cut $(printf '%s\n' "${tool_times[@]}" | median) s (goal <= 2 s; plan, copy, boundary decodes, verification, publication), ffmpeg -c copy $(printf '%s\n' "${bare_times[@]}" | median) s, ratio $(printf '%s\n' "${ratios[@]}" | median)"
