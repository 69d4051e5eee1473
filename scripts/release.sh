#!/usr/bin/env bash
# Makes every file of a release of the current commit in build-release/: the
# source tarball, the Debian packages for amd64, arm64 and armhf, the Windows
# zip and setup program, the MS-DOS zip, SHA256SUMS over them, and apt/, an
# apt repository of the three packages. Only the commit goes in, not what the
# work tree has besides, and two runs on one commit give the same bytes
# wherever and whenever they run. The folder appears whole or not at all.
# The version is CMakeLists.txt's, with its entry on top of NEWS; the
# release tags the commit vX.Y.Z, and a version whose tag is another
# commit is not released again (docs/releasing.md).
# Usage: scripts/release.sh [--check] [--sign-gpg KEYID] [--sign-windows FILE.p12]
#   --check          two releases in two fresh folders that share nothing
#                    but the source, compared
#   --sign-gpg       SHA256SUMS.asc and a signed apt/ by that OpenPGP key,
#                    and its public part as s19load-archive-keyring.gpg
#   --sign-windows   the Windows programs, setup program and uninstaller
#                    signed with that certificate (RELEASE_P12_PASSWORD)
set -euo pipefail
usage() {
  sed -n '11,17s/^# //p' "$0" >&2
  exit 2
}
check=false
gpg_key=
p12=
while [ $# -gt 0 ]; do
  case $1 in
  --check) check=true ;;
  --sign-gpg)
    [ -n "${2:-}" ] || usage
    gpg_key=$2
    shift
    ;;
  --sign-windows)
    [ -n "${2:-}" ] || usage
    p12=$(realpath -m -- "$2")
    shift
    ;;
  *) usage ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
top=$PWD

source scripts/packages.sh
install_missing_packages "${RELEASE_PACKAGES[@]}"
[ -z "$p12" ] || install_missing_packages "${SIGNING_PACKAGES[@]}"

# One line, and not git's own, where there is no clone.
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  ! commit=$(git rev-parse --verify -q HEAD 2>/dev/null); then
  echo "release.sh: a release is made from a commit: run it in a git clone with a commit" >&2
  exit 2
fi
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "release.sh: changes not committed are left out: the release is of $commit" >&2
version=$(git show "$commit:CMakeLists.txt" | sed -n 's/^project(s19load VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || {
  echo "release.sh: no version in CMakeLists.txt" >&2
  exit 2
}
# The version's entry in NEWS, on top (the build checks it too).
newest=$(git show "$commit:NEWS" 2>/dev/null | sed -n 's/^s19load \([0-9.]*\) ([0-9-]*)$/\1/p' | head -n 1)
[ "$newest" = "$version" ] || {
  echo "release.sh: NEWS has no entry for $version on top${newest:+ (its newest is $newest)}: write what changed for users (docs/releasing.md)" >&2
  exit 2
}
# A version is released once: its tag, where there is one, is this commit.
tag=v$version
if tagged=$(git rev-parse --verify -q "refs/tags/$tag^{commit}"); then
  [ "$tagged" = "$commit" ] || {
    echo "release.sh: $version is released already ($tag is ${tagged:0:12}, not ${commit:0:12}): bump the version (docs/releasing.md)" >&2
    exit 2
  }
fi
name=s19load-$version
# Every time in every file is the commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
# Nothing of this machine's settings in the archives' order or texts.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
native=$(dpkg --print-architecture)

# The key and the certificate must be able to sign before anything is
# built: one line and status 2 otherwise.
if [ -n "$gpg_key" ]; then
  source dist/openpgp.sh
  OPENPGP_NAME=release.sh openpgp_key "$gpg_key" || exit 2
fi
if [ -n "$p12" ]; then
  SIGN_WINDOWS_NAME=release.sh dist/sign_windows.sh --check "$p12" || exit 2
fi
keyring=s19load-archive-keyring.gpg

# A step's output goes to its log; shown only when the step fails.
step() {
  local log=$1
  shift
  echo "  $log"
  "$@" >"$logs/$log.log" 2>&1 || {
    tail -n 40 "$logs/$log.log" >&2
    echo "release.sh: $log failed (whole log: $logs/$log.log)" >&2
    exit 1
  }
}

# One release into the empty folder out, built in work from the tarball
# itself, so that a tarball that does not build with plain CMake and no git
# fails here.
make_release() {
  local out=$1 work=$2 arch dir
  rm -rf "$out" "$work"
  mkdir -p "$out" "$work/logs"
  logs=$work/logs
  echo "release $version of $commit in $out"
  step source dist/source_tarball.sh "$top" "$commit" "$name" "$out/$name.tar.gz"
  tar -xzf "$out/$name.tar.gz" -C "$work"
  local src=$work/$name
  for arch in amd64 arm64 armhf; do
    if [ "$arch" = "$native" ]; then
      step "package-$arch" "$src/scripts/package.sh"
      dir=$src/build-package
    else
      step "package-$arch" "$src/scripts/package.sh" --arch "$arch"
      dir=$src/build-package-$arch
    fi
    cp "$dir/s19load_${version}_$arch.deb" "$out/"
  done
  step windows "$src/scripts/package-windows.sh" ${p12:+--sign-windows "$p12"}
  cp "$src/build-package-windows/$name-windows-x64.zip" \
    "$src/build-package-windows/$name-windows-x64-setup.exe" "$out/"

  # The DOS programs as the amd64 package holds them; every package that has
  # them must hold the same bytes.
  for arch in amd64 arm64 armhf; do
    dpkg-deb -x "$out/s19load_${version}_$arch.deb" "$work/deb-$arch"
  done
  local dos=$work/deb-amd64/usr/share/s19load/dos
  [ -f "$dos/loadall1.com" ] || {
    echo "release.sh: the amd64 package holds no DOS programs" >&2
    exit 1
  }
  for arch in arm64 armhf; do
    [ -d "$work/deb-$arch/usr/share/s19load/dos" ] || continue
    diff -r "$dos" "$work/deb-$arch/usr/share/s19load/dos" >&2 || {
      echo "release.sh: the $arch package's DOS programs differ from amd64's" >&2
      exit 1
    }
  done
  step dos python3 "$src/dist/dos_zip.py" "$dos" "$src/LICENSE" "$version" "$out/$name-dos.zip"

  # The key's public part, as apt's signed-by takes it, among the files
  # that SHA256SUMS lists.
  [ -z "$gpg_key" ] ||
    gpg --batch --export --export-options export-minimal "$OPENPGP_KEY" >"$out/$keyring"
  (cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort |
    xargs sha256sum -- >SHA256SUMS)
  [ -z "$gpg_key" ] || openpgp_sign armor "$out/SHA256SUMS" "$out/SHA256SUMS.asc"
  step apt "$src/dist/apt_repository.sh" ${gpg_key:+--sign-gpg "$OPENPGP_KEY"} "$out/apt" \
    "$out"/s19load_"$version"_{amd64,arm64,armhf}.deb
}

if ! $check; then
  # Kept when a step fails, for its log; not when the release is
  # interrupted. The release is made beside build-release/ and takes its
  # place only when whole.
  scratch=$(mktemp -d)
  part=$top/build-release.part
  trap 'rm -rf "$part"' EXIT
  trap 'rm -rf "$part" "$scratch"; exit 130' INT
  trap 'rm -rf "$part" "$scratch"; exit 143' TERM
  make_release "$part" "$scratch/release"
  (cd "$part" && sha256sum -c --quiet SHA256SUMS)
  rm -rf build-release
  # -T: never into an earlier folder that is still there.
  mv -T "$part" build-release
  rm -rf "$scratch"
  if [ -z "${tagged:-}" ]; then
    git tag "$tag" "$commit"
    echo "release.sh: tagged $commit as $tag"
  fi
  [ -n "$gpg_key" ] ||
    echo "release.sh: apt/ is not signed (no --sign-gpg), and apt refuses an unsigned repository" >&2
  echo "release.sh: release $version of $commit in $top/build-release/:"
  find "$top/build-release" -mindepth 1 -maxdepth 1 -printf '%p%y\n' | sed 's|d$|/|; s|f$||' | sort
  exit 0
fi

# Two folders of different names and depths, each with its own copy of the
# source and its own build trees.
check_dir=$top/build-release-check
rm -rf "$check_dir"
mkdir -p "$check_dir"
make_release "$check_dir/first/out" "$check_dir/first/work"
make_release "$check_dir/second/run/out" "$check_dir/second/run/work"
first=$check_dir/first/out
second=$check_dir/second/run/out
differ=0
files() { (cd "$1" && find . -type f -printf '%P\n' | sort); }
if ! diff <(files "$first") <(files "$second") >&2; then
  echo "release.sh --check: the two releases hold different files" >&2
  differ=1
fi
# An OpenPGP signature made with a random number in it (by a smartcard,
# say) differs each time: it passes when both verify.
verifies() { # release folder, signature
  local dir=$1 sig=$2 data=${2%.asc}
  case $sig in
  SHA256SUMS.asc | apt/dists/stable/Release.gpg)
    [ "$sig" = SHA256SUMS.asc ] || data=apt/dists/stable/Release
    gpgv --keyring "$dir/$keyring" "$dir/$sig" "$dir/$data"
    ;;
  apt/dists/stable/InRelease)
    gpgv --keyring "$dir/$keyring" --output - "$dir/$sig" | cmp -s - "$dir/apt/dists/stable/Release"
    ;;
  *) return 1 ;;
  esac
} 2>/dev/null
while read -r f; do
  if [ ! -f "$second/$f" ] || cmp -s "$first/$f" "$second/$f"; then
    continue
  fi
  if verifies "$first" "$f" && verifies "$second" "$f"; then
    echo "release.sh --check: $f differs between the two builds, and both verify"
  else
    echo "release.sh --check: $f differs between the two builds" >&2
    differ=1
  fi
done < <(files "$first")
if [ "$differ" -ne 0 ]; then
  echo "release.sh --check: not reproducible; both builds are kept in $check_dir" >&2
  exit 1
fi
echo "release.sh --check: two builds of $commit gave the same files:"
cat "$first/SHA256SUMS"
rm -rf "$check_dir"
