#!/usr/bin/env bash
# The programs as built name no folder of the machine that built them, so
# that a build elsewhere gives the same bytes: neither the source nor the
# build folder is in them, debug information included.
# Usage: no_build_paths.sh SOURCE_DIR BUILD_DIR PROGRAM_OR_FOLDER...
# (a folder stands for its .com, .elf and .exe files). A program that is not
# there, or a folder with none, fails: it was not checked.
set -euo pipefail
shopt -s nullglob
src=$1
bin=$2
shift 2
files=()
found=0
for f in "$@"; do
  if [ -d "$f" ]; then
    programs=("$f"/*.com "$f"/*.elf "$f"/*.exe)
    ((${#programs[@]})) || {
      echo "$f holds no .com, .elf or .exe file" >&2
      found=1
    }
    files+=("${programs[@]}")
  elif [ -f "$f" ]; then
    files+=("$f")
  else
    echo "$f: no such program" >&2
    found=1
  fi
done
for f in "${files[@]}"; do
  if grep -q -a -F -e "$src" -e "$bin" "$f"; then
    echo "$f names a build path" >&2
    found=1
  fi
done
exit "$found"
