# Sourced by the scripts: the Debian packages that the build, the tests and
# the benchmarks use, and how to install those that are missing. Only what
# exists for this machine's architecture: the DOS programs' 16-bit compiler
# (g++-multilib), DOSBox, Wine, mingw-w64 and the x86 guest are for amd64;
# the ARM cross builds and their emulators for an amd64 machine that builds
# for ARM (on ARM itself the programs build natively).
MACHINE_ARCH=$(dpkg --print-architecture)
PACKAGES=(cmake g++ googletest libgtest-dev libbenchmark-dev srecord python3
  clang-14 libclang-rt-14-dev busybox-static)
# Installed without the packages they recommend: QEMU's would bring its
# graphical front ends and firmware for other machines, Wine's fonts, sound
# and graphics drivers; none of them used.
LEAN_PACKAGES=(qemu-system-x86 qemu-system-arm busybox-static g++-mingw-w64-x86-64-posix wine wine64)
# The ARM cross builds: clang (not Debian's g++-<triple>, which conflicts
# with g++-multilib) against the cross sysroots, and qemu-user to run them.
ARM_CROSS_PACKAGES=(clang binutils-aarch64-linux-gnu libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross
  binutils-arm-linux-gnueabihf libc6-dev-armhf-cross libstdc++-12-dev-armhf-cross qemu-user-static)
if [ "$MACHINE_ARCH" = amd64 ]; then
  PACKAGES+=(g++-multilib dosbox qemu-system-x86 g++-mingw-w64-x86-64-posix wine wine64 nsis
    "${ARM_CROSS_PACKAGES[@]}" qemu-system-arm)
fi
# What scripts/package.sh needs to build the Debian package, and what the
# tests use besides to check it.
PACKAGING_PACKAGES=(cmake g++ scdoc dpkg-dev file)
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

# What scripts/release.sh needs beside what the package scripts install.
RELEASE_PACKAGES=(git python3 dpkg-dev)
