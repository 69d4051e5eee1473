#!/usr/bin/env bash
# scripts/bench.sh --quick, from a copy of the scripts it runs, on the
# suite's build: every measurement runs and gives a figure. Then with one
# measurement's program broken, failing and printing nothing in turn: the
# bench must fail and name it, not print a figure made of nothing.
# Usage: bench_quick_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$1
build=$(realpath "$2")
work=$3
rm -rf "$work"
mkdir -p "$work/copy/tests"
cp -R "$src/scripts" "$src/bench" "$work/copy/"
cp -R "$src/tests/qemu" "$src/tests/cases" "$src/tests/wine" "$work/copy/tests/"
fail() {
  echo "bench quick: $*" >&2
  exit 1
}

out=$("$work/copy/scripts/bench.sh" --quick "$build" 2>&1) || fail "status $?: $out"
rows=$(grep -c -E '^\| [^|]+ \| [^|]+ \| [^|]+ \| [^|]+ \|$' <<<"$out") || true
[ "$rows" -gt 10 ] || fail "only $rows rows: $out"
if grep -E '^\| [^|]+ \| [^|]+ \| *(|not run \(the run failed\)) \|' <<<"$out"; then
  fail "a row without its figure"
fi
grep -q -F 'takes no arguments' <<<"$out" && fail "a program of the bench was given arguments: $out"

# A build folder of links to the suite's, but for one program.
broken=$work/broken
for how in 'exit 1' 'exit 0'; do
  rm -rf "$broken"
  mkdir -p "$broken"
  for entry in "$build"/*; do ln -s "$entry" "$broken/"; done
  rm "$broken/bench"
  cp -R -s "$build/bench" "$broken/bench"
  rm "$broken/bench/pause_gap_loadall1"
  printf '#!/bin/sh\n%s\n' "$how" >"$broken/bench/pause_gap_loadall1"
  chmod +x "$broken/bench/pause_gap_loadall1"
  status=0
  out=$("$work/copy/scripts/bench.sh" --quick "$broken" 2>&1) || status=$?
  [ "$status" = 1 ] || fail "with pause_gap_loadall1 doing \"$how\": status $status: $out"
  grep -q -F 'the measurement of the pause of loadall1 failed' <<<"$out" ||
    fail "with pause_gap_loadall1 doing \"$how\", the failure is not named: $out"
done
rm -rf "$work"
echo "bench quick: passed"
