#!/bin/sh
# startup_pairs.sh with the network absent and with a name server that never answers: the app
# must map its window as fast as with the network. Each mode runs in a network and mount
# namespace of its own (root), with its own X server and session bus inside it:
#   absent   only a loopback device, so any connection or lookup fails at once;
#   hanging  /etc/resolv.conf names 127.0.0.1, where a socket takes the queries and never answers,
#            so any lookup before the map would add the resolver's whole timeout.
# Usage (as root): bench/qt/startup_offline.sh [rounds] [runs] [build]
set -eu
rounds=${1:-4}
runs=${2:-6}
build=${3:-build-rel}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/kestrova-offline-XXXXXX)
trap 'rm -rf "$work"' EXIT
printf 'nameserver 127.0.0.1\noptions timeout:5 attempts:2\n' >"$work/resolv.conf"
cat >"$work/silent_dns.py" <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
t.bind(("127.0.0.1", 53))
t.listen(64)
print("ready", flush=True)
kept = []
t.setblocking(False)
while True:
    data, peer = s.recvfrom(4096)
    print(f"query from {peer[0]}:{peer[1]}, {len(data)} bytes, left unanswered", file=sys.stderr, flush=True)
    try:
        kept.append(t.accept()[0])
    except BlockingIOError:
        pass
PY
for mode in absent hanging; do
    echo "== network $mode"
    unshare --net --mount sh -s "$mode" "$work" "$here" "$rounds" "$runs" "$build" <<'SH'
set -eu
mode=$1 work=$2 here=$3
shift 3
ip link set lo up
if [ "$mode" = hanging ]; then
    mount --bind "$work/resolv.conf" /etc/resolv.conf
    python3 "$work/silent_dns.py" >"$work/dns.ready" 2>"$work/dns.log" &
    dns=$!
    while ! grep -q ready "$work/dns.ready" 2>/dev/null; do sleep 0.05; done
    # The resolver is really stuck: a lookup takes its timeout.
    start=$(date +%s)
    getent hosts example.org >/dev/null 2>&1 || true
    echo "a lookup here fails after $(( $(date +%s) - start )) s"
    before=$(grep -c query "$work/dns.log" || true)
fi
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- "$here/startup_pairs.sh" "$@" 2>&1 \
    | grep -v 'dbus-daemon\['
if [ "$mode" = hanging ]; then
    kill "$dns"
    after=$(grep -c query "$work/dns.log" || true)
    echo "lookups during the runs: $((after - before)) queries, none answered"
fi
SH
done
