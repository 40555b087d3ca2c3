#!/bin/sh
# The compile-alone check with a stamp, on a copy of its fixture: a file that passed is skipped
# while nothing it read changed, and checked again once a header it includes changes.
# usage: compiles_alone_stamp_test.sh CHECK FIXTURE SCRATCH
set -eu
check="$1"
scratch="$3/alone_stamp"
rm -rf "$scratch"
cp -r "$2" "$scratch"
run() {
  /usr/bin/python3 "$check" "$scratch/build/compile_commands.json" "$scratch/graph.txt" "$scratch/src" \
    --stamp "$scratch/stamp.json" | tail -n 1 || true
}
run
run
sed -i 's/ClipLength/ClipSpan/' "$scratch/src/lib/clip_length.h"
run
rm -rf "$scratch"
