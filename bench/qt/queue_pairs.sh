#!/bin/sh
# The queue's progress reports against the bare counterpart (a plain Qt list in a window with a
# menu bar and a label), run after run in turn so drift of a shared machine's load falls on both:
# each run's worst single report, the thread's CPU time in it, and the load average. Run it as
#   xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- bench/qt/queue_pairs.sh [runs] [build]
set -eu
runs=${1:-3}
bench=${2:-build-rel}/bench/bench_window_queue
i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    echo "run $i, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "  queue:"
    "$bench" 2>/dev/null | grep -E 'worst|repaints during' | sed 's/^/    /'
    echo "  bare list:"
    "$bench" --bare 2>/dev/null | grep -E 'worst' | sed 's/^/    /'
done
