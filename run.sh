#!/usr/bin/env bash
# Installs what is missing, builds, and runs Kestrova's main job through the command-line tool.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
build_tree Release
exec "$BUILD_DIR/libexec/kestrova/kestrova" presets
