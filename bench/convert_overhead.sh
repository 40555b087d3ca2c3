#!/usr/bin/env bash
# Times `kestrova convert --preset mp4-h264` against the bare ffmpeg command with the same
# arguments on a generated 1080p clip, and checks that both encode the same video.
# Runs are paired (kestrova, then the bare command) and the ratio is the median of the pairs'
# ratios; the extra time per job is the median of the pairs' differences.
# Usage: bench/convert_overhead.sh [runs (default 5)] [clip seconds (default 10)] [size (default 1920x1080)]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVA_BUILD_DIR:-$ROOT/build}"
KESTROVA="$BUILD_DIR/libexec/kestrova/kestrova"
FFMPEG="$BUILD_DIR/libexec/kestrova/ffmpeg"
ARGUMENTS="$BUILD_DIR/bench/bench_convert_arguments"
RUNS="${1:-5}"
SECONDS_LONG="${2:-10}"
SIZE="${3:-1920x1080}"

for program in "$KESTROVA" "$FFMPEG" "$ARGUMENTS"; do
  [ -x "$program" ] || { echo "missing $program: build first (./test.sh or cmake --build build)" >&2; exit 1; }
done

WORK="$(mktemp -d "$BUILD_DIR/bench-convert-XXXXXX")"
trap 'rm -rf -- "$WORK"' EXIT
mkdir -p "$WORK/tool" "$WORK/bare"
CLIP="$WORK/clip.mp4"
"$FFMPEG" -v error -y -f lavfi -i "testsrc2=size=$SIZE:rate=30:duration=$SECONDS_LONG" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_LONG" \
  -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest "$CLIP"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

tool_times=()
bare_times=()
for run in $(seq 1 "$RUNS"); do
  rm -f "$WORK"/tool/* "$WORK"/bare/*
  start="$(now)"
  TOOL_OUT="$("$KESTROVA" convert --preset mp4-h264 --output-dir "$WORK/tool" "$CLIP" 2>/dev/null)"
  tool_times+=("$(elapsed "$start" "$(now)")")

  mapfile -t args < <("$ARGUMENTS" mp4-h264 "$CLIP" "$WORK/bare/clip.mp4")
  start="$(now)"
  "$FFMPEG" "${args[@]}" >/dev/null
  bare_times+=("$(elapsed "$start" "$(now)")")
  echo "run $run: kestrova ${tool_times[-1]} s, ffmpeg ${bare_times[-1]} s"
done

tool_median="$(printf '%s\n' "${tool_times[@]}" | median)"
bare_median="$(printf '%s\n' "${bare_times[@]}" | median)"
ratios=()
extras=()
for i in "${!tool_times[@]}"; do
  ratios+=("$(awk -v t="${tool_times[$i]}" -v b="${bare_times[$i]}" 'BEGIN { printf "%.3f", t / b }')")
  extras+=("$(awk -v t="${tool_times[$i]}" -v b="${bare_times[$i]}" 'BEGIN { printf "%.3f", t - b }')")
done
ratio="$(printf '%s\n' "${ratios[@]}" | median)"
extra="$(printf '%s\n' "${extras[@]}" | median)"
echo "median: kestrova $tool_median s, ffmpeg $bare_median s, ratio $ratio (median of paired runs; goal <= 1.03), extra per job $extra s"

video_md5() { "$FFMPEG" -v error -i "$1" -map 0:v:0 -c copy -f md5 - ; }
if [ "$(video_md5 "$TOOL_OUT")" = "$(video_md5 "$WORK/bare/clip.mp4")" ]; then
  echo "video streams: same md5"
else
  echo "video streams: md5 differs"
fi
