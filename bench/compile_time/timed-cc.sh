#!/bin/sh
# Compiler launcher that records what each compile cost in CPU, not wall time, so a busy
# machine does not skew the sum. Appends "user+sys seconds<TAB>source<TAB>object" to the log
# given as its first argument (the object names the target: a source may be in several).
# Use it in a build directory of its own, without ccache:
#   cmake -S . -B build-measure -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
#     -DCMAKE_C_FLAGS_DEBUG=-g1 "-DCMAKE_CXX_COMPILER_LAUNCHER=$PWD/bench/compile_time/timed-cc.sh;$PWD/cc.log"
#   cmake --build build-measure --parallel 3 && awk '{s+=$1} END {print s}' cc.log
# bench/compile_time/by_target.py cc.log sums it per target.
log="$1"; shift
src=""
obj=""
prev=""
for a in "$@"; do
  [ "$prev" = "-c" ] && src="$a"
  [ "$prev" = "-o" ] && obj="$a"
  prev="$a"
done
tf=$(mktemp)
/usr/bin/time -f '%U %S' -o "$tf" "$@"
rc=$?
if [ -n "$src" ]; then
  awk -v s="$src" -v o="$obj" '{printf "%.2f\t%s\t%s\n", $1+$2, s, o}' "$tf" >> "$log"
fi
rm -f "$tf"
exit $rc
