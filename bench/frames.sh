#!/usr/bin/env bash
# Times `kestrova frames --mode changes` against one bare ffmpeg pass with select='gt(scene,0.3)'
# writing JPEGs, on a generated 60 s 1080p clip whose picture changes completely at 10, 20, 30,
# 40 and 50 s, and counts how many of those five changes each one found (a still within 0.5 s
# after the change; also within 2.5 s, where a cut into continuous motion is kept as its first activity sample).
# Usage: bench/frames.sh [runs (default 3)]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVA_BUILD_DIR:-$ROOT/build}"
KESTROVA="$BUILD_DIR/libexec/kestrova/kestrova"
FFMPEG="$BUILD_DIR/libexec/kestrova/ffmpeg"
RUNS="${1:-3}"

for program in "$KESTROVA" "$FFMPEG"; do
  [ -x "$program" ] || { echo "missing $program: build first (./test.sh or cmake --build build)" >&2; exit 1; }
done

WORK="$(mktemp -d "$BUILD_DIR/bench-frames-XXXXXX")"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf -- "$WORK"' EXIT
CLIP="$WORK/clip.mp4"
# Six 10 s scenes from different sources, each with some motion of its own.
S="size=1920x1080:rate=30"
"$FFMPEG" -v error -y \
  -t 10 -f lavfi -i "testsrc2=$S" -t 10 -f lavfi -i "smptehdbars=$S" -t 10 -f lavfi -i "mandelbrot=$S" \
  -t 10 -f lavfi -i "rgbtestsrc=$S" -t 10 -f lavfi -i "cellauto=$S:rule=110" \
  -t 10 -f lavfi -i "life=$S:mold=10:ratio=0.1" \
  -filter_complex "[0]format=yuv420p[a];[1]format=yuv420p[b];[2]format=yuv420p[c];[3]format=yuv420p[d];\
[4]format=yuv420p[e];[5]format=yuv420p[f];[a][b][c][d][e][f]concat=n=6:v=1:a=0" \
  -c:v libx264 -preset veryfast -g 60 "$CLIP"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# How many of the five changes have a still in [change, change + $1 s] among the given times.
found() { awk -v w="$1" 'BEGIN { n = 0 } { t[NR] = $1 } END { for (c = 10; c <= 50; c += 10) { hit = 0; for (i in t) if (t[i] >= c - 0.001 && t[i] <= c + w) hit = 1; n += hit } print n }'; }

tool_times=()
bare_times=()
for run in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/tool" "$WORK/bare"
  mkdir -p "$WORK/tool" "$WORK/bare"
  start="$(now)"
  PUBLISHED="$("$KESTROVA" frames --mode changes --output-dir "$WORK/tool" "$CLIP" 2>/dev/null)"
  tool_times+=("$(elapsed "$start" "$(now)")")

  start="$(now)"
  "$FFMPEG" -hide_banner -nostdin -i "$CLIP" -vf "select='gt(scene,0.3)',showinfo" -fps_mode vfr -q:v 5 \
    "$WORK/bare/%04d.jpg" 2>"$WORK/bare.log"
  bare_times+=("$(elapsed "$start" "$(now)")")
done

TOOL_TIMES="$(python3 -c 'import json,sys; [print(f["time"]) for f in json.load(open(sys.argv[1]))["frames"]]' \
  "$PUBLISHED/frames.json")"
TOOL_FOUND="$(found 0.5 <<<"$TOOL_TIMES")"
TOOL_LATE="$(found 2.5 <<<"$TOOL_TIMES")"
TOOL_STILLS="$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["frames"]))' "$PUBLISHED/frames.json")"
BARE_TIMES="$(grep -o 'pts_time:[0-9.]*' "$WORK/bare.log" | cut -d: -f2)"
BARE_FOUND="$(found 0.5 <<<"$BARE_TIMES")"
BARE_LATE="$(found 2.5 <<<"$BARE_TIMES")"
BARE_STILLS="$(ls "$WORK/bare" | wc -l)"
TOOL="$(printf '%s\n' "${tool_times[@]}" | median)"
BARE="$(printf '%s\n' "${bare_times[@]}" | median)"
echo "kestrova frames: ${TOOL} s (median of $RUNS), $TOOL_STILLS stills, changes found: $TOOL_FOUND of 5 within 0.5 s, $TOOL_LATE of 5 within 2.5 s"
echo "bare ffmpeg:     ${BARE} s (median of $RUNS), $BARE_STILLS stills, changes found: $BARE_FOUND of 5 within 0.5 s, $BARE_LATE of 5 within 2.5 s"
awk -v a="$TOOL" -v b="$BARE" 'BEGIN { printf "ratio: %.2f (goal <= 2.5, 5 of 5)\n", a / b }'
