# Sourced by the scripts: the Debian packages that the build, the tests and
# the benchmarks use, how to install those that are missing, and the time
# that packages give their files (source_date_epoch, below). Only what
# exists for this machine's architecture: the DOS programs' 16-bit compiler
# (g++-multilib), DOSBox, Wine, mingw-w64 and the x86 guest are for amd64;
# the ARM cross builds and their emulators for an amd64 machine that builds
# for ARM (on ARM itself the programs build natively), with fdtput
# (device-tree-compiler) for the Raspberry Pi guest's device tree.
MACHINE_ARCH=$(dpkg --print-architecture)
PACKAGES=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev srecord python3 locales
  clang-14 libclang-rt-14-dev busybox-static)
# linemon --logic reads sigrok's session files through sigrok-cli: its tests
# make them, and the bench its long captures.
PACKAGES+=(sigrok-cli)
# Installed without the packages they recommend: QEMU's would bring its
# graphical front ends and firmware for other machines, Wine's fonts, sound
# and graphics drivers; none of them used.
LEAN_PACKAGES=(qemu-system-x86 qemu-system-arm busybox-static g++-mingw-w64-x86-64-posix wine wine64)
# The ARM cross builds: clang (not Debian's g++-<triple>, which conflicts
# with g++-multilib) against the cross sysroots, and qemu-user to run them.
ARM_CROSS_PACKAGES=(clang binutils-aarch64-linux-gnu libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross
  binutils-arm-linux-gnueabihf libc6-dev-armhf-cross libstdc++-12-dev-armhf-cross qemu-user-static)
if [ "$MACHINE_ARCH" = amd64 ]; then
  PACKAGES+=(g++-multilib dosbox mtools qemu-system-x86 g++-mingw-w64-x86-64-posix wine wine64 nsis
    "${ARM_CROSS_PACKAGES[@]}" qemu-system-arm device-tree-compiler)
fi
# What scripts/package.sh needs to build the Debian package, and what the
# tests use besides to check it. udev says where its rules go (udev.pc), and
# the guest rows run its daemon.
PACKAGING_PACKAGES=(cmake g++ scdoc dpkg-dev file udev)
[ "$MACHINE_ARCH" != amd64 ] || PACKAGING_PACKAGES+=(g++-multilib)
PACKAGES+=("${PACKAGING_PACKAGES[@]}" lintian man-db)
# What scripts/package-windows.sh needs to build the Windows zip and the
# setup program.
WINDOWS_PACKAGING_PACKAGES=(cmake g++-mingw-w64-x86-64-posix python3 nsis)

install_missing_packages() {
  local missing=() lean=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
    if [[ " ${LEAN_PACKAGES[*]} " == *" $p "* ]]; then
      lean+=("$p")
    else
      missing+=("$p")
    fi
  done
  ((${#missing[@]} + ${#lean[@]})) || return 0
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
  if ((${#lean[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${lean[@]}"
  fi
}

# What signing the Windows programs needs (dist/sign_windows.sh).
SIGNING_PACKAGES=(osslsigncode openssl)
# What scripts/release.sh needs beside what the package scripts install: its
# apt repository is made by apt-ftparchive and signed by gpg.
RELEASE_PACKAGES=(git python3 dpkg-dev apt-utils gnupg)
# The release tests make certificates of chosen dates with python3-cryptography.
PACKAGES+=("${SIGNING_PACKAGES[@]}" apt-utils gnupg python3-cryptography)

# Sets SOURCE_DATE_EPOCH, unless the caller did, for the source in the
# current folder: the time of its commit, so that two builds of it give the
# same bytes, or in a source tarball, which holds no commit, the time of its
# files (CMakeLists.txt's). Git is asked only when this folder is the top of
# its repository: a tarball unpacked inside another work tree would take
# that repository's last commit.
source_date_epoch() {
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
      SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
    else
      SOURCE_DATE_EPOCH=$(stat -c %Y CMakeLists.txt)
    fi
  fi
  export SOURCE_DATE_EPOCH
}

# For the package scripts, after their own options are read: refuses, with
# the caller's refuse, a -D option (of those after the first two arguments)
# that has no value or whose name is not among SETTINGS ("A, B, C"), named
# as a setting of WHOSE. A misspelt name would be no more than a warning of
# CMake's, and the build would take the default.
check_settings() {
  local settings=$1 whose=$2 option name
  shift 2
  for option in "$@"; do
    name=${option#-D}
    name=${name%%=*}
    name=${name%%:*}
    [[ $option == *=* ]] || refuse "$option has no value: -D$name=VALUE"
    [[ ", $settings, " == *", $name, "* ]] ||
      refuse "$name is not a setting of $whose; the settings are $settings"
  done
}
