#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_test_locale
build_tree "${KESTROVA_BUILD_TYPE:-Debug}"
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" "$@"
