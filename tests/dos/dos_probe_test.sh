#!/usr/bin/env bash
# A configure that finds no 16-bit compiler keeps no such finding: once
# g++-multilib is installed, as the message says, configuring the same
# build folder again builds the DOS programs. The probe's g++ is a wrapper
# that fails on -m16 until the test "installs" the package. Meanwhile AUTO
# leaves the DOS programs out and says what to install.
# Usage: dos_probe_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
fail() {
  echo "dos probe: $*" >&2
  exit 1
}

real=$(command -v g++)
cat >"$work/bin/g++" <<WRAPPER
#!/bin/sh
case " \$* " in
*" -m16 "*) [ -e "$work/installed" ] || { echo "sys/cdefs.h: No such file or directory" >&2; exit 1; } ;;
esac
exec "$real" "\$@"
WRAPPER
chmod +x "$work/bin/g++"

configure() { # LOADER_DOS
  PATH=$work/bin:$PATH cmake -S "$src" -B "$work/build" -DCMAKE_CXX_COMPILER="$real" -DLOADER_DOS="$1" \
    -DBUILD_TESTING=OFF -DLOADER_WINDOWS=OFF -DLOADER_ARM=OFF -DLOADER_QEMU=OFF -DLOADER_MAN=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/configure.log" 2>&1
}
# AUTO leaves them out and says why; ON fails.
configure AUTO || {
  cat "$work/configure.log"
  fail "without a 16-bit compiler, AUTO fails"
}
grep -q 'install g++-multilib' "$work/configure.log" || fail "AUTO says no word of g++-multilib"
if configure ON; then
  fail "a compiler without 16-bit code was taken for one that has it"
fi
grep -q 'install g++-multilib' "$work/configure.log" || {
  cat "$work/configure.log"
  fail "no word of g++-multilib"
}
touch "$work/installed"
configure ON || {
  cat "$work/configure.log"
  fail "after g++-multilib came, configuring again still fails"
}
targets=$(cmake --build "$work/build" --target help)
grep -q -x -F '... dos' <<<"$targets" || fail "the DOS programs are not built after g++-multilib came"
echo "dos probe: passed"
