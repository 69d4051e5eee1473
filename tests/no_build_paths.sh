#!/usr/bin/env bash
# The programs as built name no folder of the machine that built them, so
# that a build elsewhere gives the same bytes: neither the source nor the
# build folder is in them, debug information included.
# Usage: no_build_paths.sh SOURCE_DIR BUILD_DIR PROGRAM_OR_FOLDER...
# (a folder stands for its .com, .elf and .exe files)
set -euo pipefail
src=$1
bin=$2
shift 2
files=()
for f in "$@"; do
  if [ -d "$f" ]; then
    files+=("$f"/*.com "$f"/*.elf "$f"/*.exe)
  else
    files+=("$f")
  fi
done
found=0
for f in "${files[@]}"; do
  [ -e "$f" ] || continue
  if grep -q -a -F -e "$src" -e "$bin" "$f"; then
    echo "$f names a build path" >&2
    found=1
  fi
done
exit "$found"
