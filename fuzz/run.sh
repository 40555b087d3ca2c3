#!/usr/bin/env bash
# Runs one fuzz target, or all of them, for SECONDS each, starting from its seed corpus.
#   fuzz/run.sh [--built] TARGET SECONDS     e.g. fuzz/run.sh time_text 60
#   fuzz/run.sh [--built] all SECONDS
# Builds first (fuzz/build.sh), unless --built says fuzz/build.sh has built the targets already:
# CI builds them at its own flags and priority, and building again would redo it at the defaults.
# New inputs that widen coverage go to build-fuzz/corpus/<name>/, never into the seeds; a crash is
# saved as build-fuzz/crashes/<name>/crash-… — copy it into fuzz/corpus/<name>/ once fixed, so
# the normal test run replays it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTROVA_FUZZ_BUILD_DIR:-$root/build-fuzz}"

build_first=1
if [ "${1:-}" = --built ]; then
  build_first=0
  shift
fi
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh [--built] TARGET|all SECONDS" >&2
  exit 2
fi
which="$1"
seconds="$2"

targets=()
if [ "$which" = all ]; then
  for source in "$root"/fuzz/*_fuzz.cpp; do
    name="$(basename "$source" _fuzz.cpp)"
    targets+=("$name")
  done
else
  [ -f "$root/fuzz/${which}_fuzz.cpp" ] || { echo "fuzz/run.sh: no target $which" >&2; exit 2; }
  targets=("$which")
fi

if [ "$build_first" = 1 ]; then
  "$root/fuzz/build.sh" "${targets[@]}"
else
  for name in "${targets[@]}"; do
    [ -x "$build/fuzz/fuzz_$name" ] || { echo "fuzz/run.sh: fuzz_$name is not built yet (fuzz/build.sh $name)" >&2; exit 2; }
  done
fi

status=0
for name in "${targets[@]}"; do
  corpus="$build/corpus/$name"
  crashes="$build/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  echo "== $name for ${seconds}s"
  if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "$root/fuzz/corpus/$name"; then
    echo "== $name FOUND A CRASH: see $crashes" >&2
    status=1
  fi
done
exit "$status"
