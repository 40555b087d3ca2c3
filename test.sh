#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest, inside a private X
# server and D-Bus session so window tests and bus tests have what they need.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_test_locale
build_tree "${KESTROVA_BUILD_TYPE:-Debug}"
mkdir -p "$BUILD_DIR/artifacts"
# Sanitizer runs: fontconfig's process-lifetime cache and pango's start-up thread are not ours.
case "${KESTROVA_SANITIZE:-}" in
  *thread*) export TSAN_OPTIONS="suppressions=$KESTROVA_ROOT/tests/converter_engine/contact_sheet/tsan.supp ${TSAN_OPTIONS:-}" ;;
esac
cd "$BUILD_DIR"
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session -- ctest --output-on-failure --parallel "$(nproc)" "$@"
