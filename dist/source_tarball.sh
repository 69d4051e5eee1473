#!/usr/bin/env bash
# Writes the source tarball of a commit: its tracked files under one folder,
# NAME/, in name order, owned by root, with the commit's time and modes that
# depend on nothing but the executable bit, gzip'd with no name or time.
# Usage: source_tarball.sh REPOSITORY COMMIT NAME OUT.tar.gz
set -euo pipefail
repo=$1
commit=$2
name=$3
out=$4
when=$(git -C "$repo" log -1 --format=%ct "$commit")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$repo" archive --format=tar --prefix="$name/" "$commit" | tar -x -C "$work"
LC_ALL=C tar -C "$work" --sort=name --format=gnu --mtime="@$when" \
  --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX -cf - "$name" |
  gzip -9n >"$out.part"
mv "$out.part" "$out"
