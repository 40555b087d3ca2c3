#!/bin/sh
# Runs a command where the transcription service's real host name is this machine: private
# network, mount and process namespaces with only loopback, an /etc/hosts sending the name to
# 127.0.0.1, and a trust store holding nothing but a throwaway test CA, so the product talks
# https on port 443 with verification on and still reaches only the local stand-in. A session
# bus of its own carries a real gnome-keyring with an unlocked login keyring. Nothing outlives
# the command. Exits 77 when it cannot run (not root, a tool missing), or 1 then when
# KESTROVA_REQUIRE_ROOT_TESTS=1. Usage: with_service_host.sh STATE_FOLDER COMMAND [ARGUMENT...]
# The command gets HOME and XDG folders in the state folder, DBUS_SESSION_BUS_ADDRESS,
# KESTROVA_SERVICE_HOST (the host name), KESTROVA_SERVICE_CERTIFICATES (the stand-in's
# certificate folder; the stand-in listens on 443 itself).
set -eu

cannot_run() {
  echo "with_service_host: $1"
  if [ "${KESTROVA_REQUIRE_ROOT_TESTS:-}" = 1 ]; then exit 1; fi
  exit 77
}

here=$(cd "$(dirname "$0")" && pwd)
host=openrouter.ai

if [ "${KESTROVA_SERVICE_HOST_STAGE:-}" = "" ]; then
  if [ "$(id -u)" != 0 ]; then cannot_run "needs root"; fi
  for tool in ip unshare dbus-run-session dbus-send gnome-keyring-daemon openssl /usr/bin/python3 espeak-ng sox; do
    command -v "$tool" >/dev/null || cannot_run "$tool is not installed"
  done
  KESTROVA_SERVICE_HOST_STAGE=namespace exec unshare --net --mount --pid --mount-proc --fork --propagation private -- \
    setsid --wait "$0" "$@"
fi

state=$1
shift

if [ "$KESTROVA_SERVICE_HOST_STAGE" = namespace ]; then
  rm -rf "$state"
  mkdir -p "$state"
  state=$(cd "$state" && pwd)
  ip link set lo up
  printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$host" >"$state/hosts"
  mount --bind "$state/hosts" /etc/hosts

  # One CA for the whole run, the only one trusted in here.
  mkdir -p "$state/certificates"
  # The system's Python, as every other caller of the stand-in runs it: a python3 found on
  # PATH may be a version manager's shim that costs a second of CPU to start.
  /usr/bin/python3 "$here/../speech/speech_service.py" --state "$state/certificates" --host "$host" \
    --certificates "$state/certificates" --certificates-only
  mount -t tmpfs -o mode=0755 tmpfs /etc/ssl/certs
  cp "$state/certificates/ca.pem" /etc/ssl/certs/ca-certificates.crt

  # Sockets need a short path: the runtime folder is on a /run of the namespace's own.
  mount -t tmpfs -o mode=0755 tmpfs /run
  runtime=/run/user
  mkdir -p "$state/home" "$runtime" "$state/data/keyrings" "$state/config" "$state/cache"
  chmod 0700 "$runtime"
  # Without a password the keyring is plain text and never locked.
  printf '[keyring]\ndisplay-name=Login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
    >"$state/data/keyrings/login.keyring"
  printf 'login' >"$state/data/keyrings/default"
  export HOME="$state/home" XDG_RUNTIME_DIR="$runtime" XDG_DATA_HOME="$state/data" \
    XDG_CONFIG_HOME="$state/config" XDG_CACHE_HOME="$state/cache"
  export KESTROVA_SERVICE_HOST="$host" KESTROVA_SERVICE_CERTIFICATES="$state/certificates"
  # A bus that starts nothing by itself: the one keyring daemon is the one started below.
  sed "s|@SOCKET@|$runtime/bus|" "$(dirname "$(readlink -f "$0")")/../private_bus.conf" >"$state/session.conf"
  KESTROVA_SERVICE_HOST_STAGE=bus exec dbus-run-session --config-file="$state/session.conf" -- "$0" "$state" "$@"
fi

# On the private session bus: the keyring daemon, ready once it owns the Secret Service's name.
gnome-keyring-daemon --foreground --components=secrets >"$state/keyring.log" 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true' EXIT
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ]; then echo "with_service_host: the keyring did not come up"; cat "$state/keyring.log"; exit 1; fi
  sleep 0.1
done
unset KESTROVA_SERVICE_HOST_STAGE
"$@"
