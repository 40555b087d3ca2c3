#!/bin/sh
# Runs a command inside a Wayland desktop of its own: sway on the headless backend (the pixman
# renderer without a GPU) showing a wallpaper of two known colours, PipeWire with WirePlumber,
# and xdg-desktop-portal with the wlroots backend, all on a private runtime folder and a private
# session bus. Each part is waited for by a readiness handshake before the next one starts.
# Usage: with_wayland_host.sh [--refuse | --share] COMMAND [ARGUMENT...]
#   --refuse  the desktop's output chooser declines, as a user dismissing the dialog does;
#             otherwise the portal shares the one output without asking.
#   --share   the command needs the portal to share the screen for real. Debian 12's
#             xdg-desktop-portal-wlr (0.7) starts a screencast only when the compositor copies
#             the screen into GPU buffers too; without a DRM render node the compositor renders
#             with pixman and copies into shared memory only, so the backend refuses ("unable
#             to receive a valid format from wlr_screencopy"): the run is skipped (77).
# The command gets XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY,
# XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=sway, PULSE_SERVER (PipeWire's pulse server),
# KESTROVA_WAYLAND_HOST=1,
# and no DISPLAY. The screen is 640 × 360 logical pixels, its left half
# KESTROVA_WAYLAND_LEFT_COLOUR and its right half KESTROVA_WAYLAND_RIGHT_COLOUR (RRGGBB).
# Exits 77 when a tool is missing (1 with KESTROVA_REQUIRE_ROOT_TESTS=1).
set -eu

cannot_run() {
  echo "with_wayland_host: $1"
  if [ "${KESTROVA_REQUIRE_ROOT_TESTS:-}" = 1 ]; then exit 1; fi
  exit 77
}

chooser=none
shares=no
case "${1:-}" in
  --refuse) chooser=refuse; shift ;;
  --share) shares=yes; shift ;;
esac
render_node=$(ls /dev/dri/renderD* 2>/dev/null | head -n 1 || true)
if [ "$shares" = yes ] && [ -z "$render_node" ]; then
  echo "with_wayland_host: no DRM render node: xdg-desktop-portal-wlr cannot share a pixman-rendered screen"
  exit 77
fi
[ "$#" -gt 0 ] || { echo "usage: with_wayland_host.sh [--refuse] COMMAND [ARGUMENT...]"; exit 2; }

for tool in ffmpeg sway swaybg pipewire pipewire-pulse wireplumber pw-dump dbus-daemon gdbus setpriv timeout; do
  command -v "$tool" >/dev/null || cannot_run "$tool is not installed"
done
for tool in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr /usr/libexec/xdg-permission-store; do
  [ -x "$tool" ] || cannot_run "$tool is not installed"
done

left=2a7fd4
right=e0a030
# Unix socket paths are short: the whole desktop lives in a short folder of its own.
base=$(mktemp -d /tmp/kestrova-wl.XXXXXX)
chmod 0711 "$base"
runtime="$base/run"
mkdir -m 0700 "$runtime" "$base/home" "$base/config"
pids=""

stop_all() {
  status=$?
  trap - EXIT INT TERM
  # Newest first: the portal before the compositor it records.
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$base"
  exit "$status"
}
trap stop_all EXIT
trap 'exit 143' INT TERM

started() { pids="$1 $pids"; }

failed() {
  echo "with_wayland_host: $1 did not come up"
  for log in "$base"/*.log; do echo "--- $log"; tail -n 30 "$log"; done
  exit 1
}

# Reads one line from a FIFO that a starting program writes once it is ready.
await_fifo() {
  timeout 30 sh -c 'read -r line <"$1" && printf "%s\n" "$line"' sh "$1" || true
}

unset DISPLAY WAYLAND_DISPLAY PULSE_SERVER SWAYSOCK
export XDG_RUNTIME_DIR="$runtime" HOME="$base/home" XDG_CONFIG_HOME="$base/config"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway

# The session bus; ready when it prints its address.
cat >"$base/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
CONF
mkfifo "$base/bus.fifo"
dbus-daemon --config-file="$base/bus.conf" --nofork --nopidfile --print-address=1 >"$base/bus.fifo" 2>"$base/bus.log" &
started $!
address=$(await_fifo "$base/bus.fifo")
[ -n "$address" ] || failed "the session bus"
export DBUS_SESSION_BUS_ADDRESS="$address"

# Without a GPU the compositor draws with pixman.
renderer=WLR_RENDERER=pixman
[ -z "$render_node" ] || renderer=WLR_RENDERER=gles2
# sway refuses to run as root: as root it runs as nobody, in a runtime folder nobody owns.
as_user=""
if [ "$(id -u)" = 0 ]; then
  chown 65534:65534 "$runtime" "$base/home"
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
  # The GPU's render node belongs to a group of its own.
  [ -z "$render_node" ] || as_user="setpriv --reuid=65534 --regid=65534 --groups=$(stat -c %g "$render_node")"
fi
mkfifo -m 0666 "$base/sway.fifo"
# Two halves of known colours: what a recording shows, and which part an area takes.
ffmpeg -v error -f lavfi -i "color=c=0x$left:s=320x360" -f lavfi -i "color=c=0x$right:s=320x360" \
  -filter_complex hstack -frames:v 1 "$base/wallpaper.png" || failed "the wallpaper"
chmod 0644 "$base/wallpaper.png"
cat >"$base/sway.conf" <<CONF
xwayland disable
output HEADLESS-1 resolution 640x360 position 0 0 bg $base/wallpaper.png stretch
exec sh -c 'echo "\$WAYLAND_DISPLAY" >$base/sway.fifo'
CONF
chmod 0644 "$base/sway.conf"
env WLR_BACKENDS=headless "$renderer" WLR_LIBINPUT_NO_DEVICES=1 $as_user sway -c "$base/sway.conf" \
  >"$base/sway.log" 2>&1 &
started $!
display=$(await_fifo "$base/sway.fifo")
[ -n "$display" ] || failed "sway"
export WAYLAND_DISPLAY="$display"

# PipeWire announces itself through a command of its own configuration, run once it listens.
mkdir -p "$base/pipewire/pipewire.conf.d"
cp /usr/share/pipewire/pipewire.conf "$base/pipewire/pipewire.conf"
cp /usr/share/pipewire/pipewire-pulse.conf "$base/pipewire/pipewire-pulse.conf"
mkfifo "$base/pipewire.fifo"
# context.exec splits its arguments at spaces: the announcement is a script of its own.
printf 'echo ready >%s\n' "$base/pipewire.fifo" >"$base/pipewire-ready.sh"
cat >"$base/pipewire/pipewire.conf.d/ready.conf" <<CONF
context.exec = [ { path = "/bin/sh" args = "$base/pipewire-ready.sh" } ]
CONF
PIPEWIRE_CONFIG_DIR="$base/pipewire" pipewire >"$base/pipewire.log" 2>&1 &
started $!
[ "$(await_fifo "$base/pipewire.fifo")" = ready ] || failed "PipeWire"

# WirePlumber: ready once PipeWire lists it as a client.
mkfifo "$base/graph.fifo"
pw-dump --monitor --no-colors >"$base/graph.fifo" 2>/dev/null &
watcher=$!
wireplumber >"$base/wireplumber.log" 2>&1 &
started $!
if ! timeout 30 sh -c 'while read -r line; do case $line in *\"WirePlumber\"*) exit 0;; esac; done; exit 1' \
    <"$base/graph.fifo"; then
  kill "$watcher" 2>/dev/null || true
  failed "WirePlumber"
fi
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true

# PipeWire's PulseAudio server, for the audio side; it announces itself as PipeWire does.
mkfifo "$base/pulse.fifo"
mkdir -p "$base/pipewire/pipewire-pulse.conf.d"
printf 'echo ready >%s\n' "$base/pulse.fifo" >"$base/pulse-ready.sh"
cat >"$base/pipewire/pipewire-pulse.conf.d/ready.conf" <<CONF
context.exec = [ { path = "/bin/sh" args = "$base/pulse-ready.sh" } ]
CONF
PIPEWIRE_CONFIG_DIR="$base/pipewire" pipewire-pulse >"$base/pipewire-pulse.log" 2>&1 &
started $!
[ "$(await_fifo "$base/pulse.fifo")" = ready ] || failed "pipewire-pulse"
export PULSE_SERVER="unix:$runtime/pulse/native"

# The portal's permission store and the wlroots backend; each is ready when it owns its name.
await_name() { gdbus wait --session --timeout 30 "$1" || failed "$1"; }
/usr/libexec/xdg-permission-store --replace >"$base/permission-store.log" 2>&1 &
started $!
await_name org.freedesktop.impl.portal.PermissionStore
mkdir -p "$base/config/xdg-desktop-portal-wlr"
if [ "$chooser" = refuse ]; then
  # A chooser that prints no output is a user who declined.
  printf '[screencast]\nchooser_type=simple\nchooser_cmd=true\n' >"$base/config/xdg-desktop-portal-wlr/config"
else
  printf '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\nmax_fps=30\n' \
    >"$base/config/xdg-desktop-portal-wlr/config"
fi
/usr/libexec/xdg-desktop-portal-wlr -l DEBUG >"$base/portal-wlr.log" 2>&1 &
started $!
await_name org.freedesktop.impl.portal.desktop.wlr
/usr/libexec/xdg-desktop-portal >"$base/portal.log" 2>&1 &
started $!
await_name org.freedesktop.portal.Desktop

export KESTROVA_WAYLAND_HOST=1 KESTROVA_WAYLAND_LEFT_COLOUR="$left" KESTROVA_WAYLAND_RIGHT_COLOUR="$right"
set +e
"$@"
status=$?
set -e
if [ "$status" != 0 ] && [ "$status" != 77 ]; then
  for log in "$base"/*.log; do echo "--- $log"; tail -n 20 "$log"; done
fi
exit "$status"
