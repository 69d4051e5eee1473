#!/usr/bin/env bash
# The release's source tarball: the same bytes from two runs in other
# folders, zones and umasks; the commit's tracked files and nothing else,
# under one folder, owned by root, with the commit's time; and it builds
# with plain CMake where no git can be found.
# Usage: source_tarball_test.sh SOURCE_DIR WORK_DIR VERSION
# Exits 77 (skipped) where the source is not a git work tree.
set -euo pipefail
src=$1
work=$2
version=$3
name=s19load-$version
git -C "$src" rev-parse --verify -q HEAD >/dev/null || {
  echo "not a git work tree: nothing to make a tarball of"
  exit 77
}
rm -rf "$work"
mkdir -p "$work/first" "$work/second/elsewhere"
fail() {
  echo "source tarball: $*" >&2
  exit 1
}

commit=$(git -C "$src" rev-parse HEAD)
tarball=$work/first/$name.tar.gz
TZ=UTC "$src/dist/source_tarball.sh" "$src" "$commit" "$name" "$tarball"
(umask 077 && TZ=Pacific/Auckland "$src/dist/source_tarball.sh" "$src" "$commit" "$name" \
  "$work/second/elsewhere/$name.tar.gz")
cmp "$tarball" "$work/second/elsewhere/$name.tar.gz" || fail "two runs differ"

held=$(tar -tzf "$tarball" | grep -v '/$')
want=$(git -C "$src" ls-tree -r --name-only "$commit" | sed "s|^|$name/|" | LC_ALL=C sort)
[ "$held" = "$want" ] || {
  diff <(echo "$want") <(echo "$held") >&2 || true
  fail "it holds other files than the commit's (< missing, > extra)"
}
when=$(date -u -d "@$(git -C "$src" log -1 --format=%ct "$commit")" '+%F %T')
odd=$(tar --utc --full-time --numeric-owner -tvzf "$tarball" |
  awk -v when="$when" -v top="$name/" '$2 != "0/0" || $4 " " $5 != when || index($6, top) != 1')
[ -z "$odd" ] || fail "members with another owner, time or folder: $odd"

# No git to be found from the unpacked tree, which lies inside this work tree.
tar -xzf "$tarball" -C "$work"
export GIT_CEILING_DIRECTORIES=$work GIT_DIR=$work/no-git
cmake -S "$work/$name" -B "$work/build" -DBUILD_TESTING=OFF -DLOADER_WINDOWS=OFF \
  -DLOADER_MAN=OFF >"$work/build.log" 2>&1 &&
  cmake --build "$work/build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" >>"$work/build.log" 2>&1 || {
  cat "$work/build.log"
  fail "it does not build"
}
for program in loadall1 loadall2 loadusr1 loadusr2 tools/linemon/linemon; do
  [ -x "$work/build/$program" ] || fail "the build made no $program"
done
echo "source tarball: $name.tar.gz passed"
