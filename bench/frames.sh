#!/usr/bin/env bash
# Times `kestrova frames --mode changes` against one bare ffmpeg pass with select='gt(scene,0.3)'
# writing JPEGs, on a generated 60 s 1080p clip whose picture changes completely at 10, 20, 30,
# 40 and 50 s, and counts how many of those five changes each one found (a still within 0.5 s
# after the change; also within 2.5 s, where a cut into continuous motion is kept as its first activity sample).
# The two run in interleaved pairs (the order swapping every pair) so that load from elsewhere
# hits both alike; the ratios are medians of the pairs' ratios, wall and CPU (user + system of
# the process and all its children). KESTROVA=<program> measures another build;
# KESTROVA_BEFORE=<program> adds a second build to every pair (run right after the first) for a
# before/after in the same minutes, and compares the two builds' frames.json in every pair.
# Usage: bench/frames.sh [pairs (default 5)]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVA_BUILD_DIR:-$ROOT/build}"
KESTROVA="${KESTROVA:-$BUILD_DIR/libexec/kestrova/kestrova}"
FFMPEG="$BUILD_DIR/libexec/kestrova/ffmpeg"
RUNS="${1:-5}"
BEFORE="${KESTROVA_BEFORE:-}"

for program in "$KESTROVA" "$FFMPEG" ${BEFORE:+"$BEFORE"}; do
  [ -x "$program" ] || { echo "missing $program: build first (./test.sh or cmake --build build)" >&2; exit 1; }
done

WORK="$(mktemp -d "$BUILD_DIR/bench-frames-XXXXXX")"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf -- "$WORK"' EXIT
CLIP="$WORK/clip.mp4"
# Six 10 s scenes from different sources, each with some motion of its own. FRAMES_CLIP=<file>
# reuses a clip made before (KEEP_WORK=1 keeps it), so a run under load starts at once.
S="size=1920x1080:rate=30"
[ -n "${FRAMES_CLIP:-}" ] && cp -- "$FRAMES_CLIP" "$CLIP"
[ -s "$CLIP" ] || "$FFMPEG" -v error -y \
  -t 10 -f lavfi -i "testsrc2=$S" -t 10 -f lavfi -i "smptehdbars=$S" -t 10 -f lavfi -i "mandelbrot=$S" \
  -t 10 -f lavfi -i "rgbtestsrc=$S" -t 10 -f lavfi -i "cellauto=$S:rule=110" \
  -t 10 -f lavfi -i "life=$S:mold=10:ratio=0.1" \
  -filter_complex "[0]format=yuv420p[a];[1]format=yuv420p[b];[2]format=yuv420p[c];[3]format=yuv420p[d];\
[4]format=yuv420p[e];[5]format=yuv420p[f];[a][b][c][d][e][f]concat=n=6:v=1:a=0" \
  -c:v libx264 -preset veryfast -g 60 "$CLIP"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# How many of the five changes have a still in [change, change + $1 s] among the given times.
found() { awk -v w="$1" 'BEGIN { n = 0 } { t[NR] = $1 } END { for (c = 10; c <= 50; c += 10) { hit = 0; for (i in t) if (t[i] >= c - 0.001 && t[i] <= c + w) hit = 1; n += hit } print n }'; }

# "wall user+system" of one command, its children included; its standard error goes to the log $1.
timed() {
  local TIMEFORMAT='%R %U %S' result log="$1"
  shift
  result="$( { time "$@" >/dev/null 2>"$log"; } 2>&1 )" || { echo "failed: $* (see $log)" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$result"
}
run_tool() {
  rm -rf "$WORK/tool" && mkdir -p "$WORK/tool"
  timed "$WORK/tool.log" "$KESTROVA" frames --mode changes --output-dir "$WORK/tool" "$CLIP"
}
run_before() {
  rm -rf "$WORK/before" && mkdir -p "$WORK/before"
  timed "$WORK/before.log" "$BEFORE" frames --mode changes --output-dir "$WORK/before" "$CLIP"
}
run_bare() {
  rm -rf "$WORK/bare" && mkdir -p "$WORK/bare"
  timed "$WORK/bare.log" "$FFMPEG" -hide_banner -nostdin -i "$CLIP" -vf "select='gt(scene,0.3)',showinfo" -fps_mode vfr -q:v 5 \
    "$WORK/bare/%04d.jpg"
}

LOAD_BEFORE="$(cut -d' ' -f1-3 /proc/loadavg)"
tool_times=()
bare_times=()
wall_ratios=()
cpu_ratios=()
before_wall_ratios=()
before_cpu_ratios=()
same_pairs=0
for run in $(seq 1 "$RUNS"); do
  if [ $((run % 2)) -eq 1 ]; then
    tool="$(run_tool)"; bare="$(run_bare)"
  else
    bare="$(run_bare)"; tool="$(run_tool)"
  fi
  read -r tool_wall tool_cpu <<<"$tool"
  read -r bare_wall bare_cpu <<<"$bare"
  tool_times+=("$tool_wall")
  bare_times+=("$bare_wall")
  wall_ratios+=("$(awk -v a="$tool_wall" -v b="$bare_wall" 'BEGIN { printf "%.3f", a / b }')")
  cpu_ratios+=("$(awk -v a="$tool_cpu" -v b="$bare_cpu" 'BEGIN { printf "%.3f", a / b }')")
  echo "pair $run: kestrova ${tool_wall} s (${tool_cpu} s CPU), bare ${bare_wall} s (${bare_cpu} s CPU)" >&2
  if [ -n "$BEFORE" ]; then
    read -r before_wall before_cpu <<<"$(run_before)"
    before_wall_ratios+=("$(awk -v a="$before_wall" -v b="$bare_wall" 'BEGIN { printf "%.3f", a / b }')")
    before_cpu_ratios+=("$(awk -v a="$before_cpu" -v b="$bare_cpu" 'BEGIN { printf "%.3f", a / b }')")
    same_json=different
    cmp -s "$(ls -d "$WORK/before"/*-frames)/frames.json" "$(ls -d "$WORK/tool"/*-frames)/frames.json" \
      && same_json=same && same_pairs=$((same_pairs + 1))
    echo "        before ${before_wall} s (${before_cpu} s CPU), frames.json ${same_json}" >&2
  fi
done
LOAD_AFTER="$(cut -d' ' -f1-3 /proc/loadavg)"

# The last pair's published folder and bare log give the stills' times.
PUBLISHED="$(ls -d "$WORK/tool"/*-frames)"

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
WALL_RATIO="$(printf '%s\n' "${wall_ratios[@]}" | median)"
CPU_RATIO="$(printf '%s\n' "${cpu_ratios[@]}" | median)"
echo "kestrova frames: ${TOOL} s (median of $RUNS), $TOOL_STILLS stills, changes found: $TOOL_FOUND of 5 within 0.5 s, $TOOL_LATE of 5 within 2.5 s"
echo "bare ffmpeg:     ${BARE} s (median of $RUNS), $BARE_STILLS stills, changes found: $BARE_FOUND of 5 within 0.5 s, $BARE_LATE of 5 within 2.5 s"
echo "ratio (median of $RUNS interleaved pairs): wall ${WALL_RATIO}, CPU ${CPU_RATIO} (goal <= 1.5, 5 of 5 within 2.5 s)"
if [ -n "$BEFORE" ]; then
  echo "before (against the same bare runs): wall $(printf '%s\n' "${before_wall_ratios[@]}" | median), CPU $(printf '%s\n' "${before_cpu_ratios[@]}" | median); frames.json the same in $same_pairs of $RUNS pairs"
fi
echo "load average: $LOAD_BEFORE before, $LOAD_AFTER after"
