#!/bin/sh
# kestrova-app against a minimal Qt window with a menu bar and a label: exec to the first
# mapped window, timed by hyperfine in interleaved rounds (each round runs both programs, so
# drift of a shared machine's load falls on both); prints each round's medians and their
# ratio, then the median ratio and the load average. Run it in an X server without a window
# manager and with a session bus:
#   xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- bench/qt/startup_pairs.sh [rounds] [runs] [build]
set -eu
rounds=${1:-5}
runs=${2:-5}
build=${3:-build-rel}
bench="$build/bench"
app=${KESTROVA:-$build/bin/kestrova-app}
[ -x "$app" ] || app=$(find "$build" -name kestrova-app -type f -perm -u+x | head -n 1)
work=$(mktemp -d /tmp/kestrova-startup-XXXXXX)
trap 'rm -rf "$work"' EXIT
# A private configuration folder: the user's preferences are never read or written.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_CONFIG_HOME"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
i=0
while [ "$i" -lt "$rounds" ]; do
    i=$((i + 1))
    hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/round.json" \
        "$bench/bench_first_window $app" "$bench/bench_first_window $bench/bench_minimal_window --text" >/dev/null
    python3 - "$work/round.json" "$i" >>"$work/ratios" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
app, bare = (r["median"] * 1000 for r in results)
print(f"{app / bare:.3f}")
print(f"round {sys.argv[2]}: kestrova-app {app:.1f} ms, bare window {bare:.1f} ms, ratio {app / bare:.2f}", file=sys.stderr)
PY
done
python3 - "$work/ratios" <<'PY'
import statistics, sys
ratios = [float(line) for line in open(sys.argv[1])]
print(f"ratio per round: {', '.join(f'{r:.2f}' for r in ratios)}; median {statistics.median(ratios):.2f} "
      f"(range {min(ratios):.2f}-{max(ratios):.2f}; goal <= 1.1)")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
