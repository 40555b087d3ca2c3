#!/usr/bin/env bash
# Times transcription's private copy of a 2 GiB source (bench_private_copy: open, stamp, copy
# through the pinned descriptor, checks) against `cp` of the same file into the same volume.
# Paired and interleaved: each round is one hyperfine run of both (their order alternating),
# with both copies removed and the disk synced before each command. Prints every pair, the
# medians, the median of the pairs' ratios and the load average before and after.
# Usage: bench/private_copy.sh [runs (default 7)] [folder (default ~/bench-private-copy)]
# PRIVATE_COPY=<program> measures another build of bench_private_copy.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVA_BUILD_DIR:-$ROOT/build}"
PROGRAM="${PRIVATE_COPY:-$BUILD_DIR/bench/bench_private_copy}"
RUNS="${1:-7}"
FOLDER="${2:-$HOME/bench-private-copy}"
SIZE=$((2 * 1024 * 1024 * 1024))

[ -x "$PROGRAM" ] || { echo "missing $PROGRAM: build with -DKESTROVA_BUILD_BENCHMARKS=ON" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
mkdir -p "$FOLDER"
chmod 700 "$FOLDER"
FOLDER="$(cd "$FOLDER" && pwd)"
SOURCE="$FOLDER/source.mov"
if [ ! -f "$SOURCE" ] || [ "$(stat -c %s "$SOURCE")" -ne "$SIZE" ]; then
  # Incompressible data, 32 times the same 64 MiB.
  head -c 64M /dev/urandom >"$FOLDER/chunk"
  for _ in $(seq 32); do cat "$FOLDER/chunk"; done >"$SOURCE"
  rm -f "$FOLDER/chunk"
fi
mkdir -p "$FOLDER/ours" "$FOLDER/cp" "$FOLDER/json"
cat "$SOURCE" >/dev/null # both read it from the page cache

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

CLEAN="sh -c 'rm -f \"$FOLDER/ours/source.mov\" \"$FOLDER/cp/source.mov\"; sync'"
OURS="$PROGRAM $SOURCE $FOLDER/ours"
CP="cp $SOURCE $FOLDER/cp/source.mov"
LOAD_BEFORE="$(cut -d' ' -f1-3 /proc/loadavg)"
ours_times=()
cp_times=()
ratios=()
for run in $(seq 1 "$RUNS"); do
  json="$FOLDER/json/round-$run.json"
  if [ $((run % 2)) -eq 1 ]; then
    hyperfine -N --runs 1 --style none --prepare "$CLEAN" --export-json "$json" "$OURS" "$CP" >/dev/null
    ours="$(jq '.results[0].mean' "$json")"; bare="$(jq '.results[1].mean' "$json")"
  else
    hyperfine -N --runs 1 --style none --prepare "$CLEAN" --export-json "$json" "$CP" "$OURS" >/dev/null
    ours="$(jq '.results[1].mean' "$json")"; bare="$(jq '.results[0].mean' "$json")"
  fi
  cmp -s "$SOURCE" "$FOLDER/ours/source.mov" 2>/dev/null || [ ! -e "$FOLDER/ours/source.mov" ] ||
    { echo "the private copy differs from its source" >&2; exit 1; }
  ours_times+=("$ours")
  cp_times+=("$bare")
  ratios+=("$(awk -v a="$ours" -v b="$bare" 'BEGIN { printf "%.3f", a / b }')")
  printf 'run %s: private copy %.3f s, cp %.3f s, ratio %s (load %s)\n' "$run" "$ours" "$bare" "${ratios[-1]}" \
    "$(cut -d' ' -f1 /proc/loadavg)"
done
rm -f "$FOLDER/ours/source.mov" "$FOLDER/cp/source.mov"
echo "load average before and after: $LOAD_BEFORE / $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median: private copy $(printf '%s\n' "${ours_times[@]}" | median) s, cp $(printf '%s\n' "${cp_times[@]}" | median) s, ratio $(printf '%s\n' "${ratios[@]}" | median) (goal <= 1.1)"
