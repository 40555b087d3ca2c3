#!/usr/bin/env bash
# Runs one fuzz target, or all of them, for SECONDS each, starting from its seed corpus.
#   fuzz/run.sh TARGET SECONDS     e.g. fuzz/run.sh time_text 60
#   fuzz/run.sh all SECONDS
# Builds first (fuzz/build.sh). New inputs that widen coverage go to build-fuzz/corpus/<name>/,
# never into the seeds; a crash is saved as build-fuzz/crashes/<name>/crash-… — copy it into
# fuzz/corpus/<name>/ once fixed, so the normal test run replays it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTROVA_FUZZ_BUILD_DIR:-$root/build-fuzz}"

if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh TARGET|all SECONDS" >&2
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

"$root/fuzz/build.sh" "${targets[@]}"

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
