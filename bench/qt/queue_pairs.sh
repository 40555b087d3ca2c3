#!/bin/sh
# The queue's progress reports against the bare counterpart (a plain Qt list in a window with a
# menu bar and a label), run after run in turn so drift of a shared machine's load falls on both:
# each run's worst single report, the thread's CPU time in it, and the load average. A third
# argument names another build whose queue runs in every round too (its order against this
# build's swapped each round), for a before and after in the same minutes. Run it as
#   xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- bench/qt/queue_pairs.sh [runs] [build] [other build]
set -eu
runs=${1:-3}
bench=${2:-build-rel}/bench/bench_window_queue
other=${3:+$3/bench/bench_window_queue}
queue() {
    echo "  queue ($1):"
    "$1" 2>/dev/null | grep -E 'worst|repaints during' | sed 's/^/    /'
}
i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    echo "run $i, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    if [ -n "$other" ] && [ $((i % 2)) -eq 0 ]; then
        queue "$other"
        queue "$bench"
    else
        queue "$bench"
        [ -z "$other" ] || queue "$other"
    fi
    echo "  bare list:"
    "$bench" --bare 2>/dev/null | grep -E 'worst' | sed 's/^/    /'
done
