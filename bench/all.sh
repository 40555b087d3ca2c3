#!/usr/bin/env bash
# Every engine benchmark in one run, each against its bare counterpart:
#   fast cut            kestrova cut 3.3-17.1 s of a 60 s 1080p clip   vs ffmpeg -c copy
#   per-job fixed cost  kestrova convert of a 10 s 320x240 clip        vs ffmpeg, same arguments
#   own time per job    the same job's time outside its children (perf; root only)
#   conversion          kestrova convert of a 60 s 1080p clip          vs ffmpeg, same arguments (same md5)
#   capture             runCapturing of 200 MB                          vs head -c | dd
#   publication         staged copy of 1 GiB                            vs cp + fsync; the link path
# Ratios are medians of paired runs. Usage: bench/all.sh [runs (default 5)] [folder for the
# publication benchmark (default ~/kestrova-bench-publication; not under a world-writable parent)]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVA_BUILD_DIR:-$ROOT/build}"
RUNS="${1:-5}"
PUBLICATION_FOLDER="${2:-$HOME/kestrova-bench-publication}"
export KESTROVA_BUILD_DIR="$BUILD_DIR"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== fast cut"
"$ROOT/bench/fast_cut.sh" 3.3 17.1 "$RUNS" | tail -1
echo "== per-job fixed cost (10 s 320x240)"
"$ROOT/bench/convert_overhead.sh" "$RUNS" 10 320x240 | tail -2
echo "== own time per job (everything but the children)"
if command -v perf >/dev/null && [ "$(id -u)" = 0 ]; then
  "$ROOT/bench/own_time.sh" "$RUNS" | tail -1
else
  echo "skipped: needs perf and root"
fi
echo "== conversion (60 s 1080p)"
"$ROOT/bench/convert_overhead.sh" "$RUNS" 60 | tail -2

echo "== capture (200 MB)"
ours=()
bare=()
ratios=()
for run in $(seq 1 "$RUNS"); do
  ours+=("$({ "$BUILD_DIR/bench/bench_process_capture" || true; } | awk '/^throughput/ { print $2 }')")
  start="$(date +%s.%N)"
  head -c 200000000 /dev/zero | dd of=/dev/null bs=1M status=none
  bare+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%d", 200000000 / (b - a) / 1e6 }')")
  ratios+=("$(awk -v o="${ours[-1]}" -v b="${bare[-1]}" 'BEGIN { printf "%.2f", o / b }')")
done
echo "median: runCapturing $(printf '%s\n' "${ours[@]}" | median) MB/s (goal >= 1000), head | dd $(printf '%s\n' "${bare[@]}" | median) MB/s, ratio $(printf '%s\n' "${ratios[@]}" | median)"
{ "$BUILD_DIR/bench/bench_process_capture" || true; } | grep "peak RSS"

echo "== publication (1 GiB)"
"$BUILD_DIR/bench/bench_publication" "$RUNS" "$PUBLICATION_FOLDER"
rm -rf -- "$PUBLICATION_FOLDER"
