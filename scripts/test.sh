#!/usr/bin/env bash
# Sets up what the build and tests need, builds, and runs every test.
# Usage: scripts/test.sh [preset...], by default the plain and sanitizer builds
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
(($#)) || presets=(default asan)

source scripts/packages.sh
install_missing_packages "${PACKAGES[@]}"

for preset in "${presets[@]}"; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" -j "$(nproc)"
done
