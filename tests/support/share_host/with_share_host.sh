#!/bin/sh
# Runs a command beside a stand-in computer that shares a folder over SMB, all inside private
# network, mount and process namespaces, so nothing reaches the machine’s own network
# and nothing outlives the command:
# a veth pair for Avahi (announcing "_smb._tcp" as "Kestrova Test Share"), smbd on that pair
# with one private user, and a system bus of their own. Exits 77 when it cannot run (not root,
# a tool missing). Usage: with_share_host.sh STATE_FOLDER COMMAND [ARGUMENT...]
# The command gets DBUS_SYSTEM_BUS_ADDRESS, KESTROVA_SHARE_FOLDER (the shared folder on disk),
# KESTROVA_SHARE_USER and KESTROVA_SHARE_PASSWORD_FILE (a throwaway test password, 0600).
set -eu

if [ "${KESTROVA_SHARE_HOST_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ]; then echo "with_share_host: needs root"; exit 77; fi
  for tool in smbd smbpasswd avahi-daemon avahi-publish dbus-daemon ip unshare ss; do
    command -v "$tool" >/dev/null || { echo "with_share_host: $tool is not installed"; exit 77; }
  done
  # A session of its own: Samba's helpers signal their whole process group when they stop.
  KESTROVA_SHARE_HOST_INSIDE=1 exec unshare --net --mount --pid --mount-proc --fork --propagation private -- setsid --wait "$0" "$@"
fi

state=$1
shift
mkdir -p "$state"
state=$(cd "$state" && pwd)
pids=""
share_parent=""
finish() {
  status=$?
  trap '' INT TERM
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  [ -z "$share_parent" ] || rm -rf "$share_parent"
  exit "$status"
}
trap finish EXIT INT TERM

# Waits for a condition, polling; fails after 30 s.
await() {
  what=$1
  shift
  tries=0
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ]; then echo "with_share_host: $what did not come up"; return 1; fi
    sleep 0.1
  done
}

ip link set lo up
ip link add ks0 type veth peer name ks1
ip addr add 10.213.0.1/24 dev ks0
ip addr add 10.213.0.2/24 dev ks1
ip link set ks0 up
ip link set ks1 up

# A private user for the share, host names and the folders the daemons keep their state in.
user=kshare
cp /etc/passwd "$state/passwd"
cp /etc/group "$state/group"
echo "$user:x:4242:4242:Kestrova share user:/nonexistent:/usr/sbin/nologin" >>"$state/passwd"
echo "$user:x:4242:" >>"$state/group"
printf '127.0.0.1 localhost\n10.213.0.1 kestrova-share.local kestrova-share\n' >"$state/hosts"
mount --bind "$state/passwd" /etc/passwd
mount --bind "$state/group" /etc/group
mount --bind "$state/hosts" /etc/hosts
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon /run/samba "$state/samba/private" "$state/samba/lock" "$state/samba/cache"
# The share user must pass through every folder above the share, which the state folder's may
# forbid (a checkout below /root, 0700): the share gets a folder of its own below root's 0755
# base for test folders (as tests/support/temp_dir.cpp), removed at the end.
mkdir -p /var/lib/kestrova-tests
chmod 0755 /var/lib/kestrova-tests
share_parent=$(mktemp -d /var/lib/kestrova-tests/share-XXXXXX)
chmod 0755 "$share_parent"
share="$share_parent/media"
mkdir "$share"
chown "$user:$user" "$share"
chmod 0770 "$share"

cat >"$state/smb.conf" <<CONF
[global]
  workgroup = WORKGROUP
  netbios name = KESTROVA-SHARE
  server role = standalone server
  interfaces = 10.213.0.1 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  smb ports = 445
  server min protocol = SMB2
  map to guest = never
  passdb backend = tdbsam:$state/samba/private/passdb.tdb
  private dir = $state/samba/private
  lock directory = $state/samba/lock
  state directory = $state/samba/lock
  cache directory = $state/samba/cache
  pid directory = $state/samba/lock
  ncalrpc dir = $state/samba/lock/ncalrpc
  log file = $state/samba/log.%m
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  multicast dns register = no
[media]
  path = $share
  read only = no
  valid users = $user
CONF
password_file="$state/password"
umask 077
head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$password_file"
umask 022
password=$(cat "$password_file")
printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$state/smb.conf" -s -a "$user" >/dev/null

dbus-daemon --system --nofork --nopidfile >"$state/system-bus.log" 2>&1 &
pids="$pids $!"
await "the system bus" test -S /run/dbus/system_bus_socket
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket

cat >"$state/avahi.conf" <<CONF
[server]
host-name=kestrova-share
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=ks0,ks1
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-workstation=no
CONF
avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$state/avahi.conf" >"$state/avahi.log" 2>&1 &
pids="$pids $!"
smbd --foreground -s "$state/smb.conf" >"$state/smbd.log" 2>&1 &
pids="$pids $!"
await "smbd" sh -c "ss -ltn | grep -q '10.213.0.1:445'"

# Published through the daemon: its "Established" line says both are ready.
avahi-publish -s "Kestrova Test Share" _smb._tcp 445 >"$state/publish.log" 2>&1 &
pids="$pids $!"
await "the Avahi announcement" grep -q Established "$state/publish.log"

export KESTROVA_SHARE_FOLDER="$share" KESTROVA_SHARE_USER="$user" KESTROVA_SHARE_PASSWORD_FILE="$password_file"
"$@"
