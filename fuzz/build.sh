#!/usr/bin/env bash
# Builds fuzz targets as libFuzzer programs with ASan and UBSan, in a build tree of its own
# (build-fuzz/, or $KESTROVA_FUZZ_BUILD_DIR): libFuzzer needs clang, the main build is g++.
#   fuzz/build.sh [NAME...]    the named targets and the libraries they read; all without names
# NOTE: libstdc++ 12's <expected> wants __cpp_concepts >= 202002L, which clang 16 implements
# but does not yet announce.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTROVA_FUZZ_BUILD_DIR:-$root/build-fuzz}"

for tool in clang-16 clang++-16; do
  command -v "$tool" >/dev/null || { echo "fuzz/build.sh: $tool is missing (apt-get install clang-16 libclang-rt-16-dev)" >&2; exit 1; }
done
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
flags+=" -D__cpp_concepts=202002L -Wno-macro-redefined"
# No precompiled headers: a run builds a few targets (CI two), fewer files than the headers
# would save their cost on, and clang's would need -fno-pch-timestamp to be cached.

# KESTROVA_FUZZ_OPT: CI's short runs take "-O1 -gline-tables-only", about a quarter less
# compile CPU; a crash still names its lines.
opt="${KESTROVA_FUZZ_OPT:--O2 -g} -DNDEBUG"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DKESTROVA_LIBFUZZER=ON -DBUILD_TESTING=OFF -DKESTROVA_PRECOMPILED_HEADERS=OFF >/dev/null
targets=(kestrova_fuzz_targets)
if [ "$#" -gt 0 ]; then
  targets=()
  for name in "$@"; do targets+=("fuzz_$name"); done
fi
cmake --build "$build" --target "${targets[@]}" --parallel "${KESTROVA_FUZZ_JOBS:-$(nproc)}"
echo "fuzz targets in $build/fuzz"
