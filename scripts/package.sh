#!/usr/bin/env bash
# Builds a Release tree and writes the Debian package and a tarball into
# build-package/ (or $PACKAGE_BUILD_DIR); with --arch arm64 or armhf, the
# same for that ARM system, cross-built, into build-package-<arch>/.
# Every call starts from an empty build folder: only its own options count.
# The options are checked before anything is installed or removed.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

usage() {
  cat <<'TEXT'
Usage: scripts/package.sh [--arch arm64|armhf] [-DSETTING=VALUE]...
Builds the Debian package and a tarball into build-package/ (or
$PACKAGE_BUILD_DIR), emptied first; with --arch, for that ARM system, into
build-package-<arch>/. The settings, defaults in brackets:

  -DSERIAL_PORT1_DEVICE=PATH  device of port 1: loadall1, loadusr1 [/dev/ttyS0]
  -DSERIAL_PORT2_DEVICE=PATH  device of port 2: loadall2, loadusr2 [/dev/ttyS1]
  -DPAUSE_TICK_NS=N           nanoseconds per pause loop iteration, 0 for no
                              pauses [1000]
  -DPACKAGE_MAINTAINER="NAME <ADDRESS>"
                              the package's Maintainer field
  --arch arm64|armhf          cross-build for 64-bit or 32-bit ARM
  -h, --help                  this text

For example:
  scripts/package.sh -DSERIAL_PORT1_DEVICE=/dev/ttyUSB0
  scripts/package.sh --arch arm64 -DSERIAL_PORT1_DEVICE=/dev/serial0
More in docs/building.md.
TEXT
}
refuse() {
  echo "package.sh: $*" >&2
  echo "package.sh: nothing done; scripts/package.sh --help lists the options" >&2
  exit 2
}
settings="SERIAL_PORT1_DEVICE, SERIAL_PORT2_DEVICE, PAUSE_TICK_NS, PACKAGE_MAINTAINER"
arch=""
cmake_options=()
while (($#)); do
  case $1 in
  -h | --help)
    usage
    exit 0
    ;;
  --arch)
    (($# > 1)) || refuse "--arch needs arm64 or armhf"
    arch=$2
    shift
    ;;
  --arch=*) arch=${1#--arch=} ;;
  -D)
    (($# > 1)) || refuse "-D needs SETTING=VALUE"
    cmake_options+=("-D$2")
    shift
    ;;
  -D*) cmake_options+=("$1") ;;
  *) refuse "unknown option \"$1\"" ;;
  esac
  shift
done
# A misspelt name would be no more than a warning of CMake's, and the
# package would be built with the release's devices.
for option in "${cmake_options[@]}"; do
  name=${option#-D}
  name=${name%%=*}
  name=${name%%:*}
  [[ $option == *=* ]] || refuse "$option has no value: -D$name=VALUE"
  [[ ", $settings, " == *", $name, "* ]] || refuse "$name is not a setting of the package; the settings are $settings"
done
case "$arch" in
  "") build=${PACKAGE_BUILD_DIR:-build-package} ;;
  arm64 | armhf) build=${PACKAGE_BUILD_DIR:-build-package-$arch} ;;
  *) refuse "no build for the architecture \"$arch\": arm64 or armhf" ;;
esac

source scripts/packages.sh
# On an ARM machine its own architecture is a native build.
[ "$arch" != "$MACHINE_ARCH" ] || arch=""
packages=("${PACKAGING_PACKAGES[@]}")
[ -z "$arch" ] || packages+=("${ARM_CROSS_PACKAGES[@]}")
install_missing_packages "${packages[@]}"

source_date_epoch

rm -rf "$build"
mkdir -p "$build"
build=$(cd "$build" && pwd)

# Debian's own build flags, all hardening on; its -O2 in place of Release's
# -O3. The caller's settings after them; the character time, which only
# tests may skip, last. No folder goes into these flags: CMake
# splits them at spaces. The top CMakeLists.txt maps the source and build
# folders out of what is compiled.
flags() {
  DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_HOST_ARCH=${arch:-$MACHINE_ARCH} dpkg-buildflags --get "$1"
}
toolchain=()
[ -z "$arch" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/$arch.cmake")
configure() {
  cmake -S . -B "$build" "${toolchain[@]}" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DBUILD_TESTING=OFF \
    -DLOADER_MAN=ON \
    -DLOADER_ARM=OFF \
    -DLOADER_WINDOWS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    "$@" \
    -DTEST_SKIP_CHARACTER_TIME=OFF
}
configure "${cmake_options[@]}"
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# A cross build's dependencies: dpkg-shlibdeps on the cross libraries, which
# Debian packages as <name>-<arch>-cross; on the target they are <name>.
if [ -n "$arch" ]; then
  triple=$(sed -n 's/^LOADER_CROSS_TRIPLE:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$triple" ] || triple=$([ "$arch" = arm64 ] && echo aarch64-linux-gnu || echo arm-linux-gnueabihf)
  shlibs=$build/shlibdeps
  mkdir -p "$shlibs/debian/s19load/usr/bin"
  printf 'Source: s19load\n\nPackage: s19load\nArchitecture: any\n' >"$shlibs/debian/control"
  cp "$build"/load{all,usr}[12] "$build/tools/linemon/linemon" "$shlibs/debian/s19load/usr/bin/"
  depends=$(cd "$shlibs" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O -l"/usr/$triple/lib" debian/s19load/usr/bin/* |
    sed -n "s/^shlibs:Depends=//p" | sed -e "s/-$arch-cross//g" -e "s/:$arch//g")
  [ -n "$depends" ] || {
    echo "package.sh: dpkg-shlibdeps found no dependencies for $arch" >&2
    exit 1
  }
  configure "${cmake_options[@]}" -DPACKAGE_DEPENDS="$depends" >/dev/null
fi

(cd "$build" && cpack)

# man-db keeps each page formatted under the time of its source, and shows
# what it kept while that time stays the same: the pages of a build of other
# settings than the release's (a +local version) must not carry the
# release's time, or `man loadall1` shows the devices of the package
# installed before. Their time is the commit's and up to 18 hours more, as
# the version's hash gives, the same for every build of these settings.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
page_time=$SOURCE_DATE_EPOCH
if [[ $version == *+local.* ]]; then
  hash=${version##*+local.}
  page_time=$((SOURCE_DATE_EPOCH + 1 + 16#${hash:0:4}))
fi

# CPack stamps its archives with the time of the call: unpacked and packed
# again with every time at SOURCE_DATE_EPOCH (the pages at page_time),
# members by name, owner root.
repack=$build/repack
for deb in "$build"/*.deb; do
  rm -rf "$repack"
  dpkg-deb -R "$deb" "$repack"
  find "$repack" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  find "$repack/usr/share/man" -mindepth 1 -exec touch -h -d "@$page_time" {} +
  # dpkg-deb stamps its own members with SOURCE_DATE_EPOCH and sets any
  # later time back to it: there it is the latest time, the pages'.
  SOURCE_DATE_EPOCH=$page_time dpkg-deb --root-owner-group -Zxz --build "$repack" "$deb" >/dev/null
done
for tarball in "$build"/*.tar.gz; do
  rm -rf "$repack"
  mkdir "$repack"
  tar -x -C "$repack" -f "$tarball"
  find "$repack" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  find "$repack" -path '*/share/man/*' -exec touch -h -d "@$page_time" {} +
  tar -c -C "$repack" --sort=name --owner=0 --group=0 --numeric-owner . | gzip -n -9 >"$tarball"
done
rm -rf "$repack"

# What this package is built for, as its description says it.
echo "Built for ${arch:-$MACHINE_ARCH}:"
sed 's/^/  /' "$build/packaging/settings.txt"
ls "$build"/*.deb "$build"/*.tar.gz
