#!/bin/sh
# Runs the share tests beside the stand-in computer, with a home, runtime folder and session bus
# of their own (GVfs mounts into the runtime folder). 77: cannot run here.
# Usage: run_share_tests.sh STATE_FOLDER TEST_BINARY [ARGUMENT...]
set -u
state=$1
shift
root=$(cd "$(dirname "$0")/../../../../.." && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "the share tests need root"
  if [ "${KESTROVA_REQUIRE_ROOT_TESTS:-}" = 1 ]; then exit 1; fi
  exit 77
fi
rm -rf "$state"
mkdir -p "$state/home" "$state/runtime"
state=$(cd "$state" && pwd)
chmod 0700 "$state/runtime"
HOME="$state/home" XDG_RUNTIME_DIR="$state/runtime" XDG_CONFIG_HOME="$state/home/.config" \
XDG_CACHE_HOME="$state/home/.cache" XDG_DATA_HOME="$state/home/.local/share" \
  "$root/tests/support/share_host/with_share_host.sh" "$state/host" dbus-run-session -- "$@"
status=$?
# GVfs's FUSE folder went with the namespace; nothing is left mounted.
if [ "$status" = 77 ] && [ "${KESTROVA_REQUIRE_ROOT_TESTS:-}" = 1 ]; then exit 1; fi
exit "$status"
