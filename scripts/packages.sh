# Sourced by the scripts: the Debian packages that the build, the tests and
# the benchmarks use, and how to install those that are missing.
PACKAGES=(cmake g++ g++-multilib googletest libgtest-dev libbenchmark-dev srecord dosbox python3
  clang-14 libclang-rt-14-dev qemu-system-x86 busybox-static g++-mingw-w64-x86-64-posix wine wine64)
# Installed without the packages they recommend: QEMU's would bring its
# graphical front ends and firmware for other machines, Wine's fonts, sound
# and graphics drivers; none of them used.
LEAN_PACKAGES=(qemu-system-x86 busybox-static g++-mingw-w64-x86-64-posix wine wine64)
# What scripts/package.sh needs to build the Debian package, and what the
# tests use besides to check it.
PACKAGING_PACKAGES=(cmake g++ g++-multilib scdoc dpkg-dev file)
# What scripts/package-windows.sh needs to build the Windows zip.
WINDOWS_PACKAGING_PACKAGES=(cmake g++-mingw-w64-x86-64-posix python3)
PACKAGES+=("${PACKAGING_PACKAGES[@]}" "${WINDOWS_PACKAGING_PACKAGES[@]}" lintian man-db)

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
