#!/usr/bin/env bash
# Times `kestrova cut` on a generated 60 s 1080p clip against a bare `ffmpeg -c copy` cut of
# the same range, in paired runs; then times each ffmpeg/ffprobe child of as many more cuts
# (through logging wrappers, which add a few ms each) and prints each child's median. The last
# line (read by all.sh) holds the medians and the median of the pairs' ratios, the one before it
# the load average.
# Usage: bench/fast_cut.sh [start (default 3.3)] [end (default 17.1)] [runs (default 5)]
# KESTROVA=<program> measures another build of the tool. KESTROVA_BEFORE=<program> adds a
# second build to every round (a before/after in the same minutes, with its own ratio).
# Each round is one hyperfine run of the commands (-N, one run each, their order rotating).
# FAST_CUT_CLIP=<file> keeps the generated clip there and reuses it on later runs (its encode
# takes minutes on a loaded machine).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVA_BUILD_DIR:-$ROOT/build}"
KESTROVA="${KESTROVA:-$BUILD_DIR/libexec/kestrova/kestrova}"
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
if [ -n "${FAST_CUT_CLIP:-}" ] && [ -f "$FAST_CUT_CLIP" ]; then
  cp -- "$FAST_CUT_CLIP" "$CLIP"
else
  "$FFMPEG" -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=60" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
    -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k -shortest "$CLIP"
  [ -z "${FAST_CUT_CLIP:-}" ] || cp -- "$CLIP" "$FAST_CUT_CLIP"
fi

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.3f\n", v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

LOAD_BEFORE="$(cut -d' ' -f1-3 /proc/loadavg)"
duration="$(awk -v s="$START" -v e="$END" 'BEGIN { printf "%.6f", e - s }')"
BEFORE="${KESTROVA_BEFORE:-}"
[ -z "$BEFORE" ] || [ -x "$BEFORE" ] || { echo "missing $BEFORE" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
mkdir -p "$WORK/before"
export CONVERTER_TOOLS_DIR="$BUILD_DIR/libexec/kestrova"
names=(tool bare)
commands=("$KESTROVA cut --start $START --end $END --output-dir $WORK/tool $CLIP"
  "$FFMPEG -v error -y -ss $START -i $CLIP -t $duration -map 0:v:0 -map 0:a:0 -c copy $WORK/bare.mp4")
if [ -n "$BEFORE" ]; then
  names+=(before)
  commands+=("$BEFORE cut --start $START --end $END --output-dir $WORK/before $CLIP")
fi
declare -A times
ratios=()
before_ratios=()
for run in $(seq 1 "$RUNS"); do
  # Rotate the order so that no command always runs first.
  order=()
  for i in "${!names[@]}"; do order+=($(((i + run) % ${#names[@]}))); done
  ordered=()
  for i in "${order[@]}"; do ordered+=("${commands[$i]}"); done
  hyperfine -N --runs 1 --style none \
    --prepare "sh -c 'rm -rf $WORK/tool $WORK/before $WORK/bare.mp4; mkdir $WORK/tool $WORK/before'" --export-json "$WORK/round.json" "${ordered[@]}" >/dev/null 2>"$WORK/errors" ||
    { cat "$WORK/errors" >&2; exit 1; }
  line="run $run:"
  for position in "${!order[@]}"; do
    name="${names[${order[$position]}]}"
    value="$(jq ".results[$position].mean" "$WORK/round.json")"
    times[$name]+="$value "
    eval "t_$name=$value"
  done
  ratios+=("$(awk -v t="$t_tool" -v b="$t_bare" 'BEGIN { printf "%.2f", t / b }')")
  line+=" kestrova cut $(printf '%.3f' "$t_tool") s, ffmpeg -c copy $(printf '%.3f' "$t_bare") s, ratio ${ratios[-1]}"
  if [ -n "$BEFORE" ]; then
    before_ratios+=("$(awk -v t="$t_before" -v b="$t_bare" 'BEGIN { printf "%.2f", t / b }')")
    line+="; before $(printf '%.3f' "$t_before") s, ratio ${before_ratios[-1]}"
  fi
  echo "$line (load $(cut -d' ' -f1 /proc/loadavg))"
done
unset CONVERTER_TOOLS_DIR
tool_times=(${times[tool]})
bare_times=(${times[bare]})
if [ -n "$BEFORE" ]; then
  echo "median before: kestrova cut $(printf '%s\n' ${times[before]} | median) s, ratio $(printf '%s\n' "${before_ratios[@]}" | median)"
fi

# Where the time goes: each child's wall time from its start to its end, by role.
mkdir -p "$WORK/tools"
for program in ffmpeg ffprobe; do
  real="$(readlink -f "$BUILD_DIR/libexec/kestrova/$program")"
  printf '%s\n' '#!/usr/bin/env bash' 'start=$(date +%s.%N)' "\"$real\" \"\$@\"" 'status=$?' \
    "echo \"\$start \$(date +%s.%N) $program \$*\" >>\"$WORK/children.log\"" 'exit $status' >"$WORK/tools/$program"
  chmod +x "$WORK/tools/$program"
done
ln -s "$(readlink -f "$BUILD_DIR/libexec/kestrova/gifsicle")" "$WORK/tools/gifsicle"
: >"$WORK/profile.log"
for run in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/tool" "$WORK/children.log"
  mkdir -p "$WORK/tool"
  start="$(now)"
  CONVERTER_TOOLS_DIR="$WORK/tools" "$KESTROVA" cut --start "$START" --end "$END" --output-dir "$WORK/tool" "$CLIP" \
    >/dev/null 2>"$WORK/errors" || { cat "$WORK/errors" >&2; exit 1; }
  finish="$(now)"
  awk -v s="$start" -v e="$finish" '{
      if ($3 == "ffprobe")
        role = index($0, "-show_packets") ? (index($0, "-show_chapters") ? "probe+listing" : "listing") : (index($0, "-show_chapters") ? "probe" : "read-back")
      else
        role = index($0, "1:V:0") ? "boundaries" : (index($0, "-sseof") ? "last-second" : (index($0, "-xerror") ? "first-second" : "copy"))
      printf "%s %.3f %.3f %.3f\n", role, $1 - s, $2 - s, $2 - $1 }
    END { printf "total 0 %.3f %.3f\n", e - s, e - s }' "$WORK/children.log" >>"$WORK/profile.log"
done
echo "children of $RUNS profiled cuts (medians: start and end from the tool's start, wall time):"
for role in probe+listing probe listing copy boundaries first-second last-second read-back total; do
  awk -v r="$role" '$1 == r { print $2, $3, $4 }' "$WORK/profile.log" | sort -g -k3 |
    awk -v r="$role" '{ a[NR] = $0 } END { if (NR) { split(a[int((NR + 1) / 2)], m, " ");
      printf "  %-13s %6.3f-%6.3f s  %.3f s\n", r, m[1], m[2], m[3] } }'
done
echo "load average before and after: $LOAD_BEFORE / $(cut -d' ' -f1-3 /proc/loadavg)"
echo "median: kestrova cut $(printf '%s\n' "${tool_times[@]}" | median) s (goal <= 1.0 s on a quiet machine; plan, copy, boundary decodes beside the read-back, publication), ffmpeg -c copy $(printf '%s\n' "${bare_times[@]}" | median) s, ratio $(printf '%s\n' "${ratios[@]}" | median) (goal <= 3 under load)"
