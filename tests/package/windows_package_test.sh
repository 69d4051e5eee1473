#!/usr/bin/env bash
# Builds the Windows zip and setup program with scripts/package-windows.sh
# three times: twice with the default settings (here, and from a copy of the
# sources in another folder, which must give the same bytes) and once with
# other ports and tick, whose README.txt must say so. Checks what the zip
# holds and leaves the first one unpacked in WORK_DIR/unpacked for the tests
# under Wine; makes WORK_DIR/older-setup.exe, the other build's setup program
# with a lower version, for tests/wine/wine_setup.py to upgrade from.
# Usage: windows_package_test.sh SOURCE_DIR WORK_DIR VERSION
set -euo pipefail
src=$1
work=$2
version=$3
name=s19load-$version-windows-x64
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "windows package test: $*" >&2
  exit 1
}

build() { # folder of the sources, build folder, settings...
  local from=$1 into=$2
  shift 2
  PACKAGE_BUILD_DIR=$into "$from/scripts/package-windows.sh" "$@" >"$into.log" 2>&1 || {
    cat "$into.log"
    fail "scripts/package-windows.sh $* failed"
  }
  [ -f "$into/$name.zip" ] || fail "no $into/$name.zip"
  [ -f "$into/$name-setup.exe" ] || fail "no $into/$name-setup.exe"
}

# The commit's time, or a time of our own where there is no commit.
if epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null); then
  build "$src" "$work/first"
else
  epoch=1700000000
  SOURCE_DATE_EPOCH=$epoch build "$src" "$work/first"
fi
# The copy in a folder whose name has a space, as "My Projects".
mkdir "$work/my copy"
tar -C "$src" --exclude='./build*' --exclude=./.git -c . | tar -C "$work/my copy" -x
SOURCE_DATE_EPOCH=$epoch build "$work/my copy" "$work/second"
SOURCE_DATE_EPOCH=$epoch build "$src" "$work/other" \
  -DSERIAL_PORT1_DEVICE=COM7 -DSERIAL_PORT2_DEVICE=COM12 -DPAUSE_TICK_NS=500

unpack() { python3 -m zipfile -e "$1/$name.zip" "$2"; }
unpack "$work/first" "$work/unpacked"
unpack "$work/other" "$work/other-unpacked"
dir=$work/unpacked/$name

# Every member, and nothing else, with the one time.
expected=$(sort <<LIST
$name/
$name/LICENSE.txt
$name/NEWS.txt
$name/README.txt
$name/examples/
$name/examples/buffalo.s19
$name/examples/temp1.s19
$name/examples/temp2.s19
$name/examples/vectors.s19
$name/linemon.exe
$name/loadall1.exe
$name/loadall2.exe
$name/loadusr1.exe
$name/loadusr2.exe
LIST
)
listing=$(python3 - "$work/first/$name.zip" "$epoch" <<'PY'
import sys, time, zipfile
want = time.gmtime(int(sys.argv[2]))[:6]
want = want[:5] + (want[5] // 2 * 2,)  # a zip keeps even seconds
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    print(info.filename if info.date_time == want else f"{info.filename} at {info.date_time}")
PY
)
if [ "$(sort <<<"$listing")" != "$expected" ]; then
  diff <(echo "$expected") <(sort <<<"$listing") >&2 || true
  fail "the zip holds other members than expected, or at other times (< missing, > extra)"
fi

# A second build elsewhere gives the same bytes.
python3 -m zipfile -e "$work/second/$name.zip" "$work/second-unpacked"
for exe in linemon loadall1 loadall2 loadusr1 loadusr2; do
  cmp "$dir/$exe.exe" "$work/second-unpacked/$name/$exe.exe" ||
    fail "$exe.exe differs from a second build of the same sources in another folder"
done
cmp "$work/first/$name.zip" "$work/second/$name.zip" || fail "the two zips differ"
cmp "$work/first/$name-setup.exe" "$work/second/$name-setup.exe" ||
  fail "the two setup programs differ"
# A 64-bit program like the rest.
file -b "$work/first/$name-setup.exe" | grep -q -F "PE32+ executable (GUI) x86-64" ||
  fail "the setup program is $(file -b "$work/first/$name-setup.exe")"
# The other build as an older version.
makensis -V2 -INPUTCHARSET UTF8 -DVERSION=0.9.0 "-DOUTFILE=$work/older-setup.exe" \
  "-DSETTINGS=$work/other/setup.nsh" "$src/packaging/windows/s19load.nsi" >"$work/older.log" 2>&1 || {
  cat "$work/older.log"
  fail "makensis of the older setup program failed"
}

# Stripped, static, and no path of this machine anywhere.
for exe in "$dir"/*.exe; do
  sections=$(x86_64-w64-mingw32-objdump -h "$exe")
  grep -q -F .debug <<<"$sections" && fail "$(basename "$exe") has debug sections"
  x86_64-w64-mingw32-objdump -f "$exe" | grep -q -E 'HAS_SYMS|HAS_DEBUG' &&
    fail "$(basename "$exe") is not stripped"
  # Only DLLs that every Windows has.
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  grep -q -v -x -E 'KERNEL32.dll|msvcrt.dll|WINMM.dll' <<<"$dlls" &&
    fail "$(basename "$exe") needs $(tr '\n' ' ' <<<"$dlls")"
done
if grep -r -l -a -F -e "$src" -e "$work" "$work/unpacked" "$work/other-unpacked"; then
  fail "these files name a build or source path"
fi

# README.txt: CR LF throughout, short, and about this build.
readme() { # unpacked folder, what it must say...
  local file=$1/$name/README.txt
  shift
  grep -q -v $'\r$' "$file" && fail "$file has a line that does not end in CR LF"
  [ "$(wc -l <"$file")" -lt 200 ] || fail "$file has 200 lines or more"
  for want in "$@"; do
    grep -q -F -e "$want" "$file" || fail "$file does not say \"$want\""
  done
}
readme "$work/unpacked" "s19load $version" "COM1" "COM2" "4.096 ms" "0.592 ms"
readme "$work/other-unpacked" "COM7" "COM12" "2.048 ms" "0.296 ms" "this build opens COM7"
grep -q -w -E 'COM1|COM2' "$work/other-unpacked/$name/README.txt" &&
  fail "README.txt of a build on COM7 and COM12 names COM1 or COM2"
# The README.txt that the setup program installs: the programs on the PATH.
setup_readme=$work/first/setup-files/README.txt
grep -q -v $'\r$' "$setup_readme" && fail "$setup_readme has a line that does not end in CR LF"
grep -q -F 'C:\board> loadall1' "$setup_readme" || fail "$setup_readme does not run loadall1 by name"
grep -q -F "C:\board> C:\\$name\\loadall1" "$dir/README.txt" ||
  fail "the zip's README.txt does not run loadall1 from where the zip unpacks"
# The setup program's pages name the build's ports.
grep -q -x -F -e '!define PORT1 "COM7"' "$work/other/setup.nsh" &&
  grep -q -x -F -e '!define PORT2 "COM12"' "$work/other/setup.nsh" ||
  fail "the COM7 build's setup program does not name COM7 and COM12"
grep -q -v $'\r$' "$dir/LICENSE.txt" && fail "LICENSE.txt does not end its lines in CR LF"
# The programs of the other build open its ports.
grep -q -a -F COM7 "$work/other-unpacked/$name/loadall1.exe" || fail "loadall1.exe of the COM7 build"
grep -q -a -F COM12 "$work/other-unpacked/$name/loadusr2.exe" || fail "loadusr2.exe of the COM12 build"
echo "windows package test: $name.zip passed"
