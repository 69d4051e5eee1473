# Sourced by the scripts: the Debian packages that the build, the tests and
# the benchmarks use, and how to install those that are missing.
PACKAGES=(cmake g++ g++-multilib googletest libgtest-dev libbenchmark-dev srecord dosbox python3
  clang-14 libclang-rt-14-dev g++-mingw-w64-x86-64-posix wine wine64)
# Installed without the packages they recommend: Wine's (fonts, sound,
# graphics drivers) are of no use to console programs and add hundreds of MB.
NO_RECOMMENDS=(g++-mingw-w64-x86-64-posix wine wine64)

install_missing_packages() {
  local missing=() plain=() lean=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  for p in "${missing[@]}"; do
    if [[ " ${NO_RECOMMENDS[*]} " == *" $p "* ]]; then lean+=("$p"); else plain+=("$p"); fi
  done
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  if ((${#plain[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${plain[@]}"
  fi
  if ((${#lean[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${lean[@]}"
  fi
}
