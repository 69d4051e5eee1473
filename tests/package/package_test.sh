#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh, checks what it holds and
# runs what it installs from a temporary root. Nothing is installed on this
# machine, and no program here opens a serial device: the loaders are only
# looked at, never run. The script runs in a copy of the source as a user
# may have it: unpacked under a folder whose name has a space, which lies
# in a git work tree of its own.
# Usage: package_test.sh SOURCE_DIR WORK_DIR VERSION DOS_DIR [ARCH LAUNCHER...]
# DOS_DIR holds the .COM files every package must hold byte for byte; ARCH
# (arm64, armhf) cross-builds the package for that machine, whose linemon
# then runs through LAUNCHER (qemu-user and its options).
set -euo pipefail
src=$1
work=$2
version=$3
dos_reference=$4
arch=${5:-}
launcher=("${@:6}")
mkdir -p "$work"
root=$work/root
rm -rf "$root"

fail() {
  echo "package test: $*" >&2
  exit 1
}

# A second device with scdoc's markup characters in its name, and a tick
# that changes the pauses: the loaders' page must show both as built.
port2=/dev/serial/by-id/_usb-FTDI_*TTL232R*_A1-if00-port0
# The copy: the files of the source, CMakeLists.txt with a time of its own,
# in a repository whose one commit is older. The package's times must be
# CMakeLists.txt's: that commit is not the source's.
projects="$work/My Projects"
copy=$projects/s19load-$version
rm -rf "$projects"
mkdir -p "$copy"
tar -C "$src" --exclude='./build*' --exclude=./.git -c . | tar -C "$copy" -x
own_time=1767225600
touch -d "@$own_time" "$copy/CMakeLists.txt"
git -C "$projects" init -q
GIT_COMMITTER_DATE=@1000000000 git -C "$projects" -c user.name=Lab -c user.email=lab@example.org \
  commit -q --allow-empty -m lab
# The folder package.sh builds in. What an earlier call left there must not
# count: a setting in the cache, a package.
build=$copy/build-package${arch:+-$arch}
mkdir -p "$build"
echo "PACKAGE_MAINTAINER:STRING=Left Over <left@over.example>" >"$build/CMakeCache.txt"
touch "$build/s19load_0.9_left.deb"
options=(-DSERIAL_PORT1_DEVICE=/dev/ttyUSB0 "-DSERIAL_PORT2_DEVICE=$port2" -DPAUSE_TICK_NS=500)
[ -z "$arch" ] || options=(--arch "$arch" "${options[@]}")
(unset SOURCE_DATE_EPOCH PACKAGE_BUILD_DIR && "$copy/scripts/package.sh" "${options[@]}") \
  >"$work/package.log" 2>&1 || {
  cat "$work/package.log"
  fail "scripts/package.sh failed"
}
grep -qx 'TEST_SKIP_CHARACTER_TIME:BOOL=OFF' "$build/CMakeCache.txt" ||
  fail "the package was built without the character time"
[ ! -e "$build/s19load_0.9_left.deb" ] || fail "the package left by an earlier call is still there"
# Settings other than the release's: a version that says so, which apt
# takes over the release's plain one.
deb_arch=${arch:-$(dpkg --print-architecture)}
debs=("$build"/s19load_*_"$deb_arch".deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "not one package in $build: ${debs[*]}"
deb=${debs[0]}
package_version=$(dpkg-deb -f "$deb" Version)
[[ $package_version =~ ^${version//./\\.}\+local\.[0-9a-f]{8}$ ]] ||
  fail "Version: $package_version, not $version+local.HASH (a hash of the settings)"
[ "$deb" = "$build/s19load_${package_version}_$deb_arch.deb" ] || fail "$deb is not named by its version"
dpkg --compare-versions "$package_version" gt "$version" ||
  fail "apt would not take $package_version over the release's $version"
ls "$build"/s19load-"$package_version"-*.tar.gz >/dev/null || fail "no tarball"
# The command that the administrator's guide and building.md give installs
# this package.
if [ -z "$arch" ]; then
  for doc in docs/deploying.md docs/building.md; do
    command=$(grep -o -E 'sudo apt install \./build-package/[^ `]+' "$copy/$doc") ||
      fail "$doc gives no command that installs the package"
    [ "$(wc -l <<<"$command")" = 1 ] || fail "$doc gives more than one command: $command"
    named=$(cd "$copy" && compgen -G "${command#sudo apt install }") || named="nothing"
    [ "$named" = "./build-package/${deb##*/}" ] || fail "$doc's \"$command\" names $named"
  done
fi
# The settings it builds for, said by the script and in the description.
settings="port 1: /dev/ttyUSB0, port 2: $port2"
grep -q -F -e "$settings" "$work/package.log" || fail "package.sh does not say \"$settings\""
for pause in "tick of 500 ns" "2.048 ms" "0.296 ms"; do
  grep -q -F -e "$pause" "$work/package.log" || fail "package.sh does not say \"$pause\""
done

# Every file that belongs in the package, and nothing else; the ports' rule
# where this machine's udev reads its own.
udevdir=$(pkg-config --variable=udevdir udev) || fail "pkg-config names no udev folder"
expected=$(sort <<LIST
.$udevdir/rules.d/61-s19load-ports.rules
./usr/bin/linemon
./usr/bin/loadall1
./usr/bin/loadall2
./usr/bin/loadusr1
./usr/bin/loadusr2
./usr/bin/s19load-port
./usr/share/doc/s19load/LICENSE
./usr/share/doc/s19load/README.md
./usr/share/doc/s19load/changelog.gz
./usr/share/doc/s19load/copyright
./usr/share/doc/s19load/examples/buffalo.s19
./usr/share/doc/s19load/examples/temp1.s19
./usr/share/doc/s19load/examples/temp2.s19
./usr/share/doc/s19load/examples/vectors.s19
./usr/share/man/man1/linemon.1.gz
./usr/share/man/man1/loadall1.1.gz
./usr/share/man/man1/loadall2.1.gz
./usr/share/man/man1/loadusr1.1.gz
./usr/share/man/man1/loadusr2.1.gz
./usr/share/man/man1/s19load-port.1.gz
./usr/share/s19load/dos/loadall1.com
./usr/share/s19load/dos/loadall2.com
./usr/share/s19load/dos/loadusr1.com
./usr/share/s19load/dos/loadusr2.com
LIST
)
# A machine without an x86 compiler for 16-bit code builds no DOS programs.
if [ ! -d "$dos_reference" ]; then
  expected=$(grep -v '/dos/' <<<"$expected")
fi
held=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
if [ "$held" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$held") >&2 || true
  fail "the package holds other files than expected (< missing, > extra)"
fi

# The control fields that Debian wants.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = s19load ] || fail "Package: $(field Package)"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Depends)" == *libc6* && "$(field Depends)" == *libstdc++6* ]] ||
  fail "Depends: $(field Depends)"
[ "$(field Description | wc -l)" -gt 2 ] || fail "no long description"
# linemon --logic reads a sigrok session through sigrok-cli.
[[ "$(field Suggests)" == *sigrok-cli* ]] || fail "Suggests: $(field Suggests)"
[ "$(field Architecture)" = "${arch:-$(dpkg --print-architecture)}" ] ||
  fail "Architecture: $(field Architecture)"
[[ "$(field Depends)" != *-cross* && "$(field Depends)" != *:* ]] || fail "Depends: $(field Depends)"
[[ "$(field Maintainer)" != *Left\ Over* ]] || fail "Maintainer from an earlier call: $(field Maintainer)"
description=$(field Description | tr '\n' ' ' | tr -s ' ')
for want in "$settings" "tick of 500 ns" "2.048 ms" "0.296 ms"; do
  [[ "$description" == *"$want"* ]] || fail "the description does not say \"$want\": $description"
done

lintian --fail-on error,warning "$deb" || fail "lintian found errors or warnings"

dpkg-deb -x "$deb" "$root"
mkdir -p "$root/control"
dpkg-deb -e "$deb" "$root/control"
# Depends: each library the programs need, from the first release that
# has the highest symbol version they need of it, not this machine's own
# version of it, so that an older system with those versions can install
# the package. glibc's and libgcc's symbol versions name their release;
# libstdc++'s are dated by Debian's record of them, this machine's
# libstdc++6 symbols file: not before the version it gives, and before the
# version of the next one.
depends=$(field Depends)
floor() { tr ',' '\n' <<<"$depends" | sed -n "s/^ *$1 (>= \(.*\))$/\1/p"; }
needs=$(for program in "$root"/usr/bin/*; do readelf -V -W "$program"; done | awk '
  /^Version needs section/ { needs = 1; next }
  /^Version .* section/ { needs = 0 }
  needs && /File: / { for (i = 1; i < NF; i++) if ($i == "File:") library = $(i + 1) }
  needs && /Name: / { for (i = 1; i < NF; i++) if ($i == "Name:") print library, $(i + 1) }')
highest() { # library pattern, version prefix
  awk -v l="$1" -v p="$2" '$1 ~ l && index($2, p) == 1 { print substr($2, length(p) + 1) }' <<<"$needs" |
    sort -V | tail -n 1
}
glibc=$(highest '^(libc|libm)\.so|^ld-linux' GLIBC_)
[ -n "$glibc" ] && [ "$(floor libc6)" = "$glibc" ] ||
  fail "Depends: $depends; the programs need GLIBC_$glibc, libc6 (>= $glibc)"
gcc=$(highest '^libgcc_s\.so' GCC_)
[ "$(floor libgcc-s1)" = "$gcc" ] || fail "Depends: $depends; the programs need ${gcc:+GCC_}${gcc:-no libgcc_s}"
glibcxx=GLIBCXX_$(highest '^libstdc\+\+\.so' GLIBCXX_)
cxx=$(floor 'libstdc++6')
[ -n "$cxx" ] || fail "Depends: $depends; no floor for libstdc++6, whose $glibcxx the programs need"
records=$(awk '$1 ~ /^GLIBCXX_[0-9.]+@GLIBCXX_/ { split($1, v, "@"); if (v[1] == v[2]) print v[1], $2 }' \
  /var/lib/dpkg/info/libstdc++6:"$(dpkg --print-architecture)".symbols | sort -V)
record=$(awk -v v="$glibcxx" '$1 == v { print $2 }' <<<"$records")
next=$(awk -v v="$glibcxx" 'found { print $2; exit } $1 == v { found = 1 }' <<<"$records")
[ -n "$record" ] || fail "this machine's libstdc++6 has no $glibcxx: nothing tested"
dpkg --compare-versions "$cxx" ge "$record" && { [ -z "$next" ] || dpkg --compare-versions "$cxx" lt "$next"; } ||
  fail "Depends: $depends; the programs need $glibcxx, libstdc++6 from $record${next:+, before $next}"

# The times are those of the copy's files, not of the commit of the
# repository it lies in.
for file in usr/bin/loadall1 usr/share/doc/s19load/README.md; do
  [ "$(stat -c %Y "$root/$file")" = "$own_time" ] ||
    fail "$file has the time $(stat -c %Y "$root/$file"), not CMakeLists.txt's $own_time"
done
# No path of the machine that built it: not the sources, not the build tree.
if grep -r -l -a -F -e "$src" -e "$work" "$root"; then
  fail "these files name a build path"
fi
for program in linemon loadall1 loadall2 loadusr1 loadusr2 s19load-port; do
  file -L "$root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
# Every program is built for the package's machine.
case "${arch:-$(dpkg --print-architecture)}" in
  amd64) machine="x86-64" ;;
  arm64) machine="ARM aarch64" ;;
  armhf) machine="ARM, EABI5" ;;
  *) machine="" ;;
esac
for program in linemon loadall1 loadall2 loadusr1 loadusr2 s19load-port; do
  file -L "$root/usr/bin/$program" | grep -q -F -e "$machine" ||
    fail "$program is not built for $machine: $(file -L "$root/usr/bin/$program")"
done
# The DOS programs are the same bytes in every package.
for program in loadall1 loadall2 loadusr1 loadusr2; do
  [ ! -d "$dos_reference" ] || cmp "$root/usr/share/s19load/dos/$program.com" "$dos_reference/$program.com" ||
    fail "$program.com differs from $dos_reference's"
done

# udev takes the ports' rule on install and drops it on removal, with no
# reboot: the maintainer scripts reload udev and run the tty devices' rules.
for script in postinst postrm; do
  [ -x "$root/control/$script" ] || fail "no $script"
  grep -q -F 'udevadm trigger --action=add --subsystem-match=tty' "$root/control/$script" ||
    fail "$script does not make udev run the rules for the tty devices"
done
[ "$("${launcher[@]}" "$root/usr/bin/s19load-port" --version)" = "s19load-port $version" ] ||
  fail "s19load-port --version: $("${launcher[@]}" "$root/usr/bin/s19load-port" --version)"

# linemon from the package, on the examples it installed.
linemon() { "${launcher[@]}" "$root/usr/bin/linemon" "$@"; }
[ "$(linemon --version)" = "linemon $version" ] || fail "linemon --version: $(linemon --version)"
examples=$root/usr/share/doc/s19load/examples
checked=$(cd "$examples" && linemon check buffalo.s19 temp1.s19 vectors.s19 temp2.s19) ||
  fail "linemon check on the examples failed: $checked"
[ "$(tail -n 1 <<<"$checked")" = "check: 4 files, clean" ] || fail "linemon check: $checked"

# The pages, read as man reads them: no warning at the usual width, and what
# they say of this build, read at a width that keeps each path on one line.
man1=$root/usr/share/man/man1
page() {
  MANWIDTH=80 man --warnings -l "$man1/$1.1.gz" >/dev/null 2>"$work/man.err" || fail "man -l $1 failed"
  [ -s "$work/man.err" ] && fail "man -l $1 warns: $(cat "$work/man.err")"
  MANWIDTH=250 man -l "$man1/$1.1.gz"
}
for program in loadall2 loadusr1 loadusr2; do
  [ "$(readlink "$man1/$program.1.gz")" = loadall1.1.gz ] || fail "$program.1.gz is not a link to loadall1.1.gz"
done
for program in loadall1 loadall2 loadusr1 loadusr2; do
  text=$(page "$program")
  for want in "$program" /dev/ttyUSB0 "$port2" "2.048 ms" "0.296 ms" "of 500 ns" "s19load $package_version" \
    /usr/share/s19load/dos /usr/share/doc/s19load/examples; do
    grep -q -F -e "$want" <<<"$text" || fail "man $program does not say \"$want\""
  done
done
# man-db keeps each page formatted under the time of its source. The
# release's page (this one with the release's port 1, at the time of the
# release's files) is read first, then this package's is installed over
# it, as dpkg does, with its own time: man must show this package's device.
# On a cache of the test's own, in a temporary folder: man-db's
# configuration cannot name a folder whose path has a space. Only that
# folder's pages count: man adds a manual folder for each folder of PATH,
# and an s19load installed on this machine (as here in installed/, whose
# bin/ is put first in PATH) must not be the page read.
mantree=$(mktemp -d)
trap 'rm -rf "$mantree"' EXIT
mkdir -p "$mantree/man/man1" "$mantree/cache" "$mantree/installed/bin" "$mantree/installed/share/man/man1"
printf 'MANDATORY_MANPATH %s\nMANDB_MAP %s %s\n' "$mantree/man" "$mantree/man" "$mantree/cache" \
  >"$mantree/config"
zcat "$man1/loadall1.1.gz" | sed 's|/dev/ttyUSB0|/dev/installed|g' | gzip -n \
  >"$mantree/installed/share/man/man1/loadall1.1.gz"
port1_shown() {
  mandb -C "$mantree/config" -q "$mantree/man"
  (unset MANPATH MANOPT && PATH=$mantree/installed/bin:$PATH MANWIDTH=80 \
    man -C "$mantree/config" -M "$mantree/man" loadall1) |
    grep -o -m 1 -E 'sends on port 1, [^,]+' || echo "no port 1"
}
zcat "$man1/loadall1.1.gz" | sed 's|/dev/ttyUSB0|/dev/ttyS0|g' | gzip -n >"$mantree/man/man1/loadall1.1.gz"
touch -d "@$own_time" "$mantree/man/man1/loadall1.1.gz"
[ "$(port1_shown)" = "sends on port 1, /dev/ttyS0" ] || fail "the release's page shows $(port1_shown)"
compgen -G "$mantree/cache/cat1/loadall1.1*" >/dev/null || fail "man kept no formatted page: nothing tested"
cp -p "$man1/loadall1.1.gz" "$mantree/man/man1/loadall1.1.gz"
shown=$(port1_shown)
[ "$shown" = "sends on port 1, /dev/ttyUSB0" ] ||
  fail "man loadall1 after this package is installed over the release: $shown"

# The installed README is for the package's users: every file it names is
# in the package or on the system, each manual page it names is there, and
# it names no command or link of the source.
readme=$root/usr/share/doc/s19load/README.md
for path in $(grep -o -E '(^|[ `(])/(usr|etc|srv|var)/[^ `)]*' "$readme" | sed 's/^[ `(]//' | sort -u); do
  [ -e "$root$path" ] || [ -e "$path" ] || fail "the installed README names $path, which is not there"
done
for named in $(grep -o -E 'man [a-z0-9-]+' "$readme" | cut -d' ' -f2 | sort -u); do
  [ -e "$man1/$named.1.gz" ] || fail "the installed README names man $named, which is not there"
done
if grep -n -E '\./scripts/|\]\(|docs/|cmake ' "$readme"; then
  fail "the installed README names the source's commands or files"
fi
grep -q -F "s19load $package_version" "$readme" || fail "the installed README does not name $package_version"

# The pause in one wording: in the description, the page and the README.
pause="after each byte has left the line, before the next"
[[ $description == *"$pause"* ]] || fail "the description does not say \"$pause\""
[[ $(page loadall1 | tr -s ' \n' ' ') == *"$pause"* ]] || fail "man loadall1 does not say \"$pause\""
[[ $(tr -s ' \n' ' ' <"$root/usr/share/doc/s19load/README.md") == *"$pause"* ]] ||
  fail "the README does not say \"$pause\""

page s19load-port | grep -q -F -e "$udevdir/rules.d/61-s19load-ports.rules" ||
  fail "man s19load-port does not name the package's rule where it is"
text=$(page linemon)
# Every option that linemon --help lists is on its page.
for option in $(linemon --help | grep -o -E -e '--[a-z0-9-]+' | sort -u) check; do
  grep -q -F -e "$option" <<<"$text" || fail "man linemon does not describe $option"
done
echo "package test: $(basename "$deb") passed"
