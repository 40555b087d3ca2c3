#!/usr/bin/env bash
# The check test.sh runs on the user's home after the tests: a home left alone passes, and so
# does a write into a folder it leaves out; a new file, a rewritten one of the same size and a
# removed one each fail it, named.
set -euo pipefail
source "$1/scripts/common.sh"
home="$(mktemp -d)"
trap 'rm -rf "$home" "$home.before" "$home.before.after"' EXIT
mkdir -p "$home/.config" "$home/build"
echo kept >"$home/.config/kept"
echo same >"$home/.config/rewritten"
echo gone >"$home/.config/removed"

home_snapshot "$home" "$home.before" "$home/build"
home_unchanged "$home" "$home.before" "$home/build" || { echo "an untouched home failed"; exit 1; }
echo output >"$home/build/out"
home_unchanged "$home" "$home.before" "$home/build" || { echo "a left-out folder counted"; exit 1; }

sleep 0.01 # a change time that differs even on a coarse clock
echo new >"$home/.config/new"
echo SAME >"$home/.config/rewritten"
rm "$home/.config/removed"
if report="$(home_unchanged "$home" "$home.before" "$home/build")"; then
  echo "a changed home passed"
  exit 1
fi
for name in new rewritten removed; do
  grep -q "/.config/$name\$" <<<"$report" || { echo "not named: $name"; echo "$report"; exit 1; }
done
echo "home check: ok"
