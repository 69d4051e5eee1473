# Sourced by the scripts: the Debian packages that the build, the tests and
# the benchmarks use, and how to install those that are missing.
PACKAGES=(cmake g++ g++-multilib googletest libgtest-dev libbenchmark-dev srecord dosbox python3
  clang-14 libclang-rt-14-dev)
# What scripts/package.sh needs to build the Debian package, and what the
# tests use besides to check it.
PACKAGING_PACKAGES=(cmake g++ g++-multilib scdoc dpkg-dev file)
PACKAGES+=("${PACKAGING_PACKAGES[@]}" lintian man-db)

install_missing_packages() {
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}
