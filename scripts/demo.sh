#!/usr/bin/env bash
# A download with no target attached: linemon plays the target on a
# pseudo-terminal, a build of loadall1 whose port 1 is that pseudo-terminal
# sends the files of examples/, and linemon shows what the target received.
# Usage: scripts/demo.sh [build directory, default build-demo]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-demo}

cmake -S . -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target linemon demo_loadall1 >/dev/null
# The build folder as given, relative to the source or not.
build_dir=$(cd "$build" && pwd)
device=$(cmake -L -N "$build" | sed -n 's/^LINEMON_DEMO_DEVICE:STRING=//p')
linemon=$build_dir/tools/linemon/linemon
loader=$build_dir/tools/linemon/demo/loadall1
received=$build_dir/demo-received
mkdir -p "$received"

# The target names each file as loadall1 sends it, so that one missing is
# a problem, and keeps its image; the idle time ends it should the
# sender die half way.
"$linemon" --pty "$device" --as loadall1 --idle 10 --s19 "$received/file" > "$received/summary" &
target=$!
for _ in $(seq 100); do
  [ -L "$device" ] && break
  sleep 0.05
done

# What loadall1 prints waits until the target is done, so that it does not
# run into the target's progress line.
loader_status=0
said=$(cd examples && "$loader") || loader_status=$?
# A loader that failed before sending leaves the target waiting: stop it.
[ "$loader_status" -eq 0 ] || kill "$target"
status=0
wait "$target" || status=$?
echo "--- loadall1 in examples/ said ---"
echo "$said"
echo "--- the simulated target received ---"
cat "$received/summary"
echo "--- images as received: $build/demo-received/file1.s19 ... ---"
[ "$loader_status" -eq 0 ] || exit "$loader_status"
exit "$status"
