#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest, inside a private X
# server and D-Bus session so window tests and bus tests have what they need.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_test_locale
# KESTROVA_CMAKE_ARGS adds configure options, e.g. -DKESTROVA_BUILD_BENCHMARKS=ON.
# shellcheck disable=SC2086
build_tree "${KESTROVA_BUILD_TYPE:-Debug}" ${KESTROVA_CMAKE_ARGS:-}
mkdir -p "$BUILD_DIR/artifacts"
# Thread sanitizer runs: what tests/tsan.supp lists happens inside Debian's uninstrumented Qt,
# D-Bus, glib, X and fontconfig libraries; each entry says why it is not ours.
case "${KESTROVA_SANITIZE:-}" in
  *thread*) export TSAN_OPTIONS="suppressions=$KESTROVA_ROOT/tests/tsan.supp ${TSAN_OPTIONS:-}" ;;
esac
# Address sanitizer runs: tests/lsan.supp lists only leaks made inside Debian's uninstrumented
# libraries, each with its reason.
case "${KESTROVA_SANITIZE:-}" in
  *address*) export LSAN_OPTIONS="suppressions=$KESTROVA_ROOT/tests/lsan.supp ${LSAN_OPTIONS:-}" ;;
esac
# Undefined behaviour stops the test, so it fails instead of only printing.
case "${KESTROVA_SANITIZE:-}" in
  *undefined*) export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1 ${UBSAN_OPTIONS:-}" ;;
esac
cd "$BUILD_DIR"
# A quarter more cases than cores: many cases spend part of their time waiting for a child, a
# server or the display, and with one case a core a quarter of the CPU stayed idle.
cores="$(nproc)"
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session -- ctest --output-on-failure --parallel "$((cores + (cores + 3) / 4))" "$@"
