#!/usr/bin/env bash
# Kestrova's own time per conversion job, everything but its children: `kestrova convert
# --preset mp4-h264` of a short generated clip under `perf`, reporting per run
#   cpu   - CPU time of the tool's own process, all its threads (task-clock samples by pid)
#   wall  - the job's wall time minus the time each child spends between its exec and the
#           moment it can be reaped (so it includes the tool's start-up and exit, the
#           children's time before exec, and the flushes before publication)
# and the medians. Needs perf (linux-perf) and root (it traces system-wide).
# Usage: bench/own_time.sh [runs (default 9)] [kestrova program (default: the build's)]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KESTROVA_BUILD_DIR:-$ROOT/build}"
RUNS="${1:-9}"
KESTROVA="${2:-$BUILD_DIR/libexec/kestrova/kestrova}"
FFMPEG="$(dirname "$KESTROVA")/ffmpeg"
command -v perf >/dev/null || { echo "perf is missing (apt-get install linux-perf)" >&2; exit 1; }
[ -x "$KESTROVA" ] || { echo "missing $KESTROVA: build first" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/bench-own-XXXXXX")"
trap 'rm -rf -- "$WORK"' EXIT
CLIP="$WORK/clip.mp4"
"$FFMPEG" -v error -y -f lavfi -i "testsrc2=size=320x240:rate=30:duration=10" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
  -c:v libx264 -preset veryfast -c:a aac -shortest "$CLIP"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cpus=()
walls=()
for run in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/out"; mkdir "$WORK/out"
  # System-wide: a child's SIGCHLD to the tool is sent after the child's own events are gone.
  perf record -q -a -e task-clock -c 100000 -e sched:sched_process_exec -e sched:sched_process_exit \
    -e signal:signal_generate --filter 'sig == 17' \
    -o "$WORK/perf.data" -- "$KESTROVA" convert --preset mp4-h264 --output-dir "$WORK/out" "$CLIP" >/dev/null 2>&1
  read -r cpu wall < <(perf script -i "$WORK/perf.data" -F pid,tid,time,event,trace 2>/dev/null | awk -v tool="$(basename "$KESTROVA")" '
    {
      split($1, ids, "/"); pid = ids[1]; time = $2; sub(":", "", time); event = $3
      if (event ~ /sched_process_exec/) {
        if (main == "" && $0 ~ ("filename=[^ ]*/" tool " ")) { main = pid; start = time }
        else if (main != "" && pid != main) exec_at[pid] = time
      } else if (main == "") {
        next
      } else if (event ~ /sched_process_exit/) {
        if (pid == main) end = time
      } else if (event ~ /signal_generate/) {
        # A child ends when it tells the tool, after the kernel has freed its memory (for
        # ffmpeg that takes milliseconds, as it would for bare ffmpeg).
        if ((pid in exec_at) && $0 ~ ("pid=" main " ")) exit_at[pid] = time
      } else if (event ~ /task-clock/ && pid == main) samples++
    }
    END {
      children = 0
      for (p in exit_at) children += exit_at[p] - exec_at[p]
      printf "%.1f %.1f\n", samples * 0.1, (end - start - children) * 1000
    }')
  printf 'run %d: cpu %5.1f ms  wall outside children %6.1f ms\n' "$run" "$cpu" "$wall"
  cpus+=("$cpu"); walls+=("$wall")
done
printf 'median: cpu %s ms, wall outside children %s ms (goal: under 20 ms)\n' \
  "$(printf '%s\n' "${cpus[@]}" | median)" "$(printf '%s\n' "${walls[@]}" | median)"
