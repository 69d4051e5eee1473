#!/usr/bin/env bash
# Builds a Release tree and writes the Debian package and a tarball into
# build-package/ (or $PACKAGE_BUILD_DIR). Options are passed to CMake:
#   scripts/package.sh -DSERIAL_PORT1_DEVICE=/dev/ttyUSB0
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PACKAGE_BUILD_DIR:-build-package}

source scripts/packages.sh
install_missing_packages "${PACKAGING_PACKAGES[@]}"

# Debian's own build flags, all hardening on, and no build paths in what is
# compiled; its -O2 in place of Release's -O3. Ahead of the caller's options,
# so that those win; the character time, which only tests may skip, after.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DBUILD_TESTING=OFF \
  -DLOADER_MAN=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  "$@" \
  -DTEST_SKIP_CHARACTER_TIME=OFF
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
rm -f "$build"/*.deb "$build"/*.tar.gz
(cd "$build" && cpack)
ls "$build"/*.deb "$build"/*.tar.gz
