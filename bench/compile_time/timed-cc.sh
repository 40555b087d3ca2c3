#!/bin/sh
# Compiler launcher that records what each compile cost in CPU, not wall time, so a busy
# machine does not skew the sum. Appends "user+sys seconds<TAB>source" to the log given as
# its first argument. Use it in a build directory of its own, without ccache:
#   cmake -S . -B build-measure -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
#     -DCMAKE_C_FLAGS_DEBUG=-g1 "-DCMAKE_CXX_COMPILER_LAUNCHER=$PWD/bench/compile_time/timed-cc.sh;$PWD/cc.log"
#   cmake --build build-measure --parallel 3 && awk '{s+=$1} END {print s}' cc.log
log="$1"; shift
src=""
prev=""
for a in "$@"; do
  [ "$prev" = "-c" ] && src="$a"
  prev="$a"
done
tf=$(mktemp)
/usr/bin/time -f '%U %S' -o "$tf" "$@"
rc=$?
if [ -n "$src" ]; then
  awk -v s="$src" '{printf "%.2f\t%s\n", $1+$2, s}' "$tf" >> "$log"
fi
rm -f "$tf"
exit $rc
