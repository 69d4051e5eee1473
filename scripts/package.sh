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

  -DSERIAL_PORT1_DEVICE=PATH  device of port 1: loadall1, loadusr1 [/dev/s19load-port1]
  -DSERIAL_PORT2_DEVICE=PATH  device of port 2: loadall2, loadusr2 [/dev/s19load-port2]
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
source scripts/packages.sh
check_settings "$settings" "the package" "${cmake_options[@]}"
case "$arch" in
  "") build=${PACKAGE_BUILD_DIR:-build-package} ;;
  arm64 | armhf) build=${PACKAGE_BUILD_DIR:-build-package-$arch} ;;
  *) refuse "no build for the architecture \"$arch\": arm64 or armhf" ;;
esac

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

# The dependencies, from the symbol versions that the installed programs
# need of each library, the same way for every architecture: a library's
# floor is the first release that defines the highest version needed.
# (dpkg-shlibdeps would give the cross libraries' own versions: their
# packages have no symbols files.) readelf reads the ELF of any machine.
# libstdc++'s versions by the GCC release that brought each, from GCC's ABI
# history (libstdc++ manual, "Symbol versioning"); glibc's and libgcc's
# versions name their release.
declare -A gcc_release=(
  [GLIBCXX_3.4]=3.4.0 [GLIBCXX_3.4.1]=3.4.1 [GLIBCXX_3.4.2]=3.4.2 [GLIBCXX_3.4.3]=3.4.3
  [GLIBCXX_3.4.4]=4.0.0 [GLIBCXX_3.4.5]=4.0.1 [GLIBCXX_3.4.6]=4.0.2 [GLIBCXX_3.4.7]=4.0.3
  [GLIBCXX_3.4.8]=4.1.1 [GLIBCXX_3.4.9]=4.2.0 [GLIBCXX_3.4.10]=4.3.0 [GLIBCXX_3.4.11]=4.4.0
  [GLIBCXX_3.4.12]=4.4.1 [GLIBCXX_3.4.13]=4.4.2 [GLIBCXX_3.4.14]=4.5.0 [GLIBCXX_3.4.15]=4.6.0
  [GLIBCXX_3.4.16]=4.6.1 [GLIBCXX_3.4.17]=4.7.0 [GLIBCXX_3.4.18]=4.8.0 [GLIBCXX_3.4.19]=4.8.3
  [GLIBCXX_3.4.20]=4.9.0 [GLIBCXX_3.4.21]=5.1.0 [GLIBCXX_3.4.22]=6.1.0 [GLIBCXX_3.4.23]=7.1.0
  [GLIBCXX_3.4.24]=7.2.0 [GLIBCXX_3.4.25]=8.1.0 [GLIBCXX_3.4.26]=9.1.0 [GLIBCXX_3.4.27]=9.2.0
  [GLIBCXX_3.4.28]=9.3.0 [GLIBCXX_3.4.29]=11.1.0 [GLIBCXX_3.4.30]=12.1.0 [GLIBCXX_3.4.31]=13.1.0
  [GLIBCXX_3.4.32]=13.2.0 [GLIBCXX_3.4.33]=14.1.0 [GLIBCXX_3.4.34]=15.1.0
  [CXXABI_1.3]=3.4.0 [CXXABI_1.3.1]=4.0.0 [CXXABI_1.3.2]=4.3.0 [CXXABI_1.3.3]=4.4.0
  [CXXABI_1.3.4]=4.5.0 [CXXABI_1.3.5]=4.6.0 [CXXABI_1.3.6]=4.7.0 [CXXABI_1.3.7]=4.8.0
  [CXXABI_1.3.8]=4.9.0 [CXXABI_1.3.9]=5.1.0 [CXXABI_1.3.10]=6.1.0 [CXXABI_1.3.11]=7.1.0
  [CXXABI_1.3.12]=9.1.0 [CXXABI_1.3.13]=11.1.0 [CXXABI_1.3.14]=13.1.0 [CXXABI_1.3.15]=14.1.0
)
depends_of() { # folder of the installed files
  local file library label package floor
  local -A floors=()
  while read -r library label file; do
    case $library in
    libc.so.6 | libm.so.6 | ld-linux*) package=libc6 ;;
    libstdc++.so.6) package=libstdc++6 ;;
    libgcc_s.so.1) package=libgcc-s1 ;;
    *)
      echo "package.sh: ${file##*/} needs $library, whose package this script does not know" >&2
      return 1
      ;;
    esac
    case $label in
    -) floor="" ;;
    GLIBC_[0-9]* | GCC_[0-9]*) floor=${label#*_} ;;
    *) floor=${gcc_release[$label]:-} ;;
    esac
    [ "$label" = - ] || [ -n "$floor" ] || {
      echo "package.sh: ${file##*/} needs $label of $library, which this script cannot date" >&2
      return 1
    }
    floors[$package]=$(printf '%s\n' "${floors[$package]:-}" "$floor" | sort -V | tail -n 1)
  done < <(find "$1" -type f -print0 | while IFS= read -r -d '' file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    readelf -d -V -W "$file" | awk -v file="$file" '
      /\(NEEDED\)/ { sub(/.*\[/, ""); sub(/\].*/, ""); print $0, "-", file }
      /^Version needs section/ { needs = 1; next }
      /^Version .* section/ { needs = 0 }
      needs && /File: / { for (i = 1; i < NF; i++) if ($i == "File:") library = $(i + 1) }
      needs && /Name: / { for (i = 1; i < NF; i++) if ($i == "Name:") print library, $(i + 1), file }'
  done)
  local listed=()
  for package in $(printf '%s\n' "${!floors[@]}" | sort); do
    floor=${floors[$package]}
    listed+=("$package${floor:+ (>= $floor)}")
  done
  ((${#listed[@]})) || {
    echo "package.sh: the programs need no library: not a build of them" >&2
    return 1
  }
  printf '%s\n' "${listed[@]}" | paste -s -d , | sed 's/,/, /g'
}
installed=$build/installed
DESTDIR=$installed cmake --install "$build" >/dev/null
depends=$(depends_of "$installed")
rm -rf "$installed"
configure "${cmake_options[@]}" -DPACKAGE_DEPENDS="$depends" >/dev/null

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
