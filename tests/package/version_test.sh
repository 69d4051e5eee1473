#!/usr/bin/env bash
# The version that a build's package and manual page carry: the release's
# plain version for the release's settings, and for any others a version
# that names them, which Debian orders after the release's and before the
# next. One build folder configured again and again, as a user would, so
# that a setting taken back is taken back in the version too.
# Usage: version_test.sh SOURCE_DIR WORK_DIR VERSION
set -euo pipefail
src=$1
work=$2
version=$3
rm -rf "$work"
fail() {
  echo "package version: $*" >&2
  exit 1
}

version_of() { # settings...
  cmake -S "$src" -B "$work" -DBUILD_TESTING=OFF -DLOADER_DOS=OFF -DLOADER_WINDOWS=OFF -DLOADER_ARM=OFF \
    -DLOADER_QEMU=OFF -DLOADER_MAN=OFF -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "$@" >"$work.log" 2>&1 || {
    cat "$work.log"
    fail "configure $* failed"
  }
  sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$work/CPackConfig.cmake"
}
local_version() { # settings...
  local v
  v=$(version_of "$@")
  [[ $v =~ ^${version//./\\.}\+local\.[0-9a-f]{8}$ ]] || fail "$*: $v, not $version+local.HASH"
  dpkg --compare-versions "$v" gt "$version" || fail "$*: apt would not take $v over $version"
  dpkg --compare-versions "$v" lt "${version%.*}.$((${version##*.} + 1))" ||
    fail "$*: $v comes after the next release"
  echo "$v"
}

[ "$(version_of)" = "$version" ] || fail "the release's settings give $(version_of)"
usb=$(local_version -DSERIAL_PORT1_DEVICE=/dev/ttyUSB0)
port2=$(local_version -DSERIAL_PORT1_DEVICE=/dev/s19load-port1 -DSERIAL_PORT2_DEVICE=/dev/ttyUSB0)
tick=$(local_version -DSERIAL_PORT2_DEVICE=/dev/s19load-port2 -DPAUSE_TICK_NS=500)
[ "$usb" != "$port2" ] && [ "$usb" != "$tick" ] && [ "$port2" != "$tick" ] ||
  fail "two settings, one version: $usb, $port2, $tick"
[ "$(version_of -DSERIAL_PORT1_DEVICE=/dev/ttyUSB0 -DPAUSE_TICK_NS=1000)" = "$usb" ] ||
  fail "the same settings again give another version"
[ "$(version_of -DSERIAL_PORT1_DEVICE=/dev/s19load-port1 -DPAUSE_TICK_NS=1000)" = "$version" ] ||
  fail "the release's settings given back give $(version_of)"
echo "package version: passed"
