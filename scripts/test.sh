#!/usr/bin/env bash
# Sets up what the build and tests need, builds, and runs every test.
# Usage: scripts/test.sh [preset...], by default the plain and sanitizer builds
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
(($#)) || presets=(default asan)

# Debian packages the build and tests use, installed when missing.
packages=(cmake g++ g++-multilib googletest libgtest-dev libbenchmark-dev srecord dosbox python3
  clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

for preset in "${presets[@]}"; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" -j "$(nproc)"
done
