#!/usr/bin/env bash
# The package scripts' options: --help and -h show the usage, and an
# unknown option or a name that is not a setting (a misspelt device
# setting would build the release's devices) is refused with status 2,
# before anything is installed or removed. The scripts run from a copy of
# scripts/ in a folder whose name has a space, beside the build folders that
# an earlier call left, which must stay.
# Usage: options_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
rm -rf "$work"
copy="$work/a copy"
mkdir -p "$copy"
cp -R "$src/scripts" "$copy/"
# A source that stops any build at once: an option let through gets as far
# as emptying the build folder, and no further.
echo 'cmake_minimum_required(VERSION 3.22)
message(FATAL_ERROR "the options test builds nothing")' >"$copy/CMakeLists.txt"
fail() {
  echo "package options: $*" >&2
  exit 1
}

# script, folder it builds in, its settings, then the cases: options, the
# status, and a text the output must hold.
check() {
  local script=$1 folder=$2 settings=$3 options status want out
  shift 3
  while (($#)); do
    read -r -a options <<<"$1"
    status=$2 want=$3
    shift 3
    mkdir -p "$copy/$folder"
    touch "$copy/$folder/left.deb"
    out=$(cd "$work" && env -u PACKAGE_BUILD_DIR "$copy/scripts/$script" "${options[@]}" 2>&1) && got=0 || got=$?
    [ -e "$copy/$folder/left.deb" ] || fail "$script ${options[*]} removed $folder/"
    [ "$got" = "$status" ] || fail "$script ${options[*]}: status $got, not $status: $out"
    [[ $out == *"$want"* ]] || fail "$script ${options[*]} does not say \"$want\": $out"
    if [ "$status" = 0 ]; then
      for setting in $settings; do
        [[ $out == *"-D$setting="* ]] || fail "$script ${options[*]} does not list $setting: $out"
      done
    fi
  done
}
check package.sh build-package \
  "SERIAL_PORT1_DEVICE SERIAL_PORT2_DEVICE PAUSE_TICK_NS PACKAGE_MAINTAINER" \
  --help 0 "Usage: scripts/package.sh" \
  -h 0 "Usage: scripts/package.sh" \
  --bogus 2 'unknown option "--bogus"' \
  "-DSERIAL_PORT1_DEVICE=/dev/ttyUSB0 -x" 2 'unknown option "-x"' \
  -DSERIAL_PORT1_DEVCE=/dev/ttyUSB0 2 "SERIAL_PORT1_DEVCE is not a setting" \
  -DSERIAL_PORT1=/dev/ttyUSB0 2 "SERIAL_PORT1 is not a setting" \
  "-D SERIAL_PORT1_DEVCE=/dev/ttyUSB0" 2 "SERIAL_PORT1_DEVCE is not a setting" \
  -DTEST_SKIP_CHARACTER_TIME=ON 2 "the settings are SERIAL_PORT1_DEVICE, SERIAL_PORT2_DEVICE" \
  -DSERIAL_PORT1_DEVICE 2 "has no value"
check package.sh build-package-arm64 "" \
  "--arch arm64 --help" 0 "--arch arm64|armhf" \
  "--arch arm64 -DPAUSE_TICKS_NS=500" 2 "PAUSE_TICKS_NS is not a setting" \
  "--arch x86" 2 '"x86": arm64 or armhf'
check package-windows.sh build-package-windows "SERIAL_PORT1_DEVICE SERIAL_PORT2_DEVICE PAUSE_TICK_NS" \
  --help 0 "Usage: scripts/package-windows.sh" \
  -h 0 "Usage: scripts/package-windows.sh" \
  --arch 2 'unknown option "--arch"' \
  -DSERIAL_PORT1_DEVCE=COM5 2 "SERIAL_PORT1_DEVCE is not a setting" \
  -DPACKAGE_MAINTAINER=x 2 "the settings are SERIAL_PORT1_DEVICE, SERIAL_PORT2_DEVICE, PAUSE_TICK_NS"
echo "package options: passed"
