#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest, inside a private X
# server and D-Bus session so window tests and bus tests have what they need.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_test_locale
# A quarter more cases than cores: many cases spend part of their time waiting for a child, a
# server or the display, and with one case a core a quarter of the CPU stayed idle. The build
# learns the number too: the cases that record keep cores by it.
cores="$(nproc)"
slots="$((cores + (cores + 3) / 4))"
# KESTROVA_CMAKE_ARGS adds configure options, e.g. -DKESTROVA_BUILD_BENCHMARKS=ON.
# shellcheck disable=SC2086
build_tree "${KESTROVA_BUILD_TYPE:-Debug}" -DKESTROVA_TEST_SLOTS="$slots" ${KESTROVA_CMAKE_ARGS:-}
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
# NOTE: gcc 12's runtime misreads the thread-local block of a library loaded on the main thread
# (most likely ALSA's, in the recording preview's cases): the leak check at exit scans a bogus
# range from it and now and then crashes. Without the __tls_get_addr interceptor the runtime
# records no such block to scan.
case "${KESTROVA_SANITIZE:-}" in
  *address*) export ASAN_OPTIONS="intercept_tls_get_addr=0 ${ASAN_OPTIONS:-}" ;;
esac
# Undefined behaviour stops the test, so it fails instead of only printing.
case "${KESTROVA_SANITIZE:-}" in
  *undefined*) export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1 ${UBSAN_OPTIONS:-}" ;;
esac
cd "$BUILD_DIR"

# The tests get a home and XDG folders of their own. With KESTROVA_CHECK_HOME=1 (CI sets it) the
# run fails when the home of whoever runs it changed meanwhile; a desktop session's own writes
# would fail it too, so a developer's run leaves it off. The source and build trees and the
# compiler cache may lie in that home and are left out.
user_home="${HOME:-}"
check_home=0
if [ "${KESTROVA_CHECK_HOME:-0}" = 1 ] && [ -n "$user_home" ] && [ "$user_home" != / ] && [ -d "$user_home" ]; then
  check_home=1
fi
left_out=("$KESTROVA_ROOT" "$BUILD_DIR" "${CCACHE_DIR:-$user_home/.cache/ccache}" "$user_home/.ccache")
private_test_home
trap remove_test_home EXIT
left_out+=("$TEST_TREE")
if [ "$check_home" = 1 ]; then
  home_snapshot "$user_home" "$TEST_TREE/home-before" "${left_out[@]}"
fi

status=0
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session -- ctest --output-on-failure --parallel "$slots" "$@" || status=$?
if [ "$check_home" = 1 ] && ! home_unchanged "$user_home" "$TEST_TREE/home-before" "${left_out[@]}"; then
  status=1
fi
exit "$status"
