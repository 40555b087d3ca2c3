#!/usr/bin/env bash
# Times transcription's private copy of a 2 GiB source (bench_private_copy: open, stamp, copy
# through the pinned descriptor, checks) against `cp` of the same file into the same volume.
# Paired and interleaved: each round is one hyperfine run of both (their order alternating),
# with both copies removed and the disk synced before each command. Prints every pair, the
# medians, the median of the pairs' ratios and the load average before and after.
# Usage: bench/private_copy.sh [runs (default 7)] [folder (default ~/bench-private-copy)]
# PRIVATE_COPY=<program> measures another build of bench_private_copy; PRIVATE_COPY_BEFORE=<program>
# adds a second build to every round (a before/after in the same minutes, with its own ratio).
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

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.3f\n", v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

BEFORE="${PRIVATE_COPY_BEFORE:-}"
mkdir -p "$FOLDER/before"
CLEAN="sh -c 'rm -f $FOLDER/ours/source.mov $FOLDER/cp/source.mov $FOLDER/before/source.mov; sync'"
names=(ours cp)
commands=("$PROGRAM $SOURCE $FOLDER/ours" "cp $SOURCE $FOLDER/cp/source.mov")
if [ -n "$BEFORE" ]; then
  names+=(before)
  commands+=("$BEFORE $SOURCE $FOLDER/before")
fi
LOAD_BEFORE="$(cut -d' ' -f1-3 /proc/loadavg)"
declare -A times
ratios=()
before_ratios=()
for run in $(seq 1 "$RUNS"); do
  json="$FOLDER/json/round-$run.json"
  # Rotate the order so that no command always runs first.
  order=()
  for i in "${!names[@]}"; do order+=($(((i + run) % ${#names[@]}))); done
  ordered=()
  for i in "${order[@]}"; do ordered+=("${commands[$i]}"); done
  hyperfine -N --runs 1 --style none --prepare "$CLEAN" --export-json "$json" "${ordered[@]}" >/dev/null
  for position in "${!order[@]}"; do
    name="${names[${order[$position]}]}"
    value="$(jq ".results[$position].mean" "$json")"
    times[$name]+="$value "
    eval "t_$name=$value"
  done
  if [ -e "$FOLDER/ours/source.mov" ] && ! cmp -s "$SOURCE" "$FOLDER/ours/source.mov"; then
    echo "the private copy differs from its source" >&2
    exit 1
  fi
  ratios+=("$(awk -v a="$t_ours" -v b="$t_cp" 'BEGIN { printf "%.3f", a / b }')")
  line="$(printf 'run %s: private copy %.3f s, cp %.3f s, ratio %s' "$run" "$t_ours" "$t_cp" "${ratios[-1]}")"
  if [ -n "$BEFORE" ]; then
    before_ratios+=("$(awk -v a="$t_before" -v b="$t_cp" 'BEGIN { printf "%.3f", a / b }')")
    line+="$(printf '; before %.3f s, ratio %s' "$t_before" "${before_ratios[-1]}")"
  fi
  echo "$line (load $(cut -d' ' -f1 /proc/loadavg))"
done
ours_times=(${times[ours]})
cp_times=(${times[cp]})
if [ -n "$BEFORE" ]; then
  echo "median before: private copy $(printf '%s\n' ${times[before]} | median) s, ratio $(printf '%s\n' "${before_ratios[@]}" | median)"
fi
rm -f "$FOLDER/ours/source.mov" "$FOLDER/cp/source.mov" "$FOLDER/before/source.mov"
echo "load average before and after: $LOAD_BEFORE / $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median: private copy $(printf '%s\n' "${ours_times[@]}" | median) s, cp $(printf '%s\n' "${cp_times[@]}" | median) s, ratio $(printf '%s\n' "${ratios[@]}" | median) (goal <= 1.1)"
