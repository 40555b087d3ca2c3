#!/usr/bin/env bash
# Runs a window test on an X server of its own, so window tests run side by side: no other
# test's window takes the focus or shows in a screenshot. Xvfb picks a free display itself and
# names it on a pipe once it accepts clients (-displayfd), so parallel starts never collide
# and nothing waits a fixed time.
# Usage: own_display.sh [--screen WxHxD] COMMAND [ARGUMENT...]
# Listing a GoogleTest binary's cases needs no display and runs the command as it is.
set -euo pipefail

screen=1920x1080x24
if [ "${1:-}" = --screen ]; then
  screen="$2"
  shift 2
fi
[ "$#" -gt 0 ] || { echo "usage: own_display.sh [--screen WxHxD] COMMAND [ARGUMENT...]" >&2; exit 2; }
for argument in "$@"; do
  if [ "$argument" = --gtest_list_tests ]; then exec "$@"; fi
done

# No GLX: nothing under test draws through OpenGL, and setting it up was half of each start.
coproc XVFB { exec Xvfb -displayfd 1 -screen 0 "$screen" -nolisten tcp -noreset -extension GLX 2>/dev/null; }
xvfb_pid=$XVFB_PID
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true' EXIT
display=""
if ! read -r -t 60 display <&"${XVFB[0]}" || [ -z "$display" ]; then
  echo "own_display: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display"

status=0
"$@" || status=$?
exit "$status"
