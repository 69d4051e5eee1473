#!/usr/bin/env python3
"""The demo's output that README.md shows is all that scripts/demo.sh prints:
the first command a new user runs, and the sample they compare it with.

  readme_demo_test.py SOURCE_DIR BUILD_DIR
"""
import shutil
import subprocess
import sys
from pathlib import Path


def fenced_blocks(text):
    blocks, block = [], None
    for line in text.splitlines(keepends=True):
        if line.startswith("```"):
            if block is None:
                block = ""
            else:
                blocks.append(block)
                block = None
        elif block is not None:
            block += line
    return blocks


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    source, build = Path(argv[0]), Path(argv[1])
    shutil.rmtree(build, ignore_errors=True)
    blocks = fenced_blocks((source / "README.md").read_text())
    shown = [b for b in blocks if "--- the simulated target received ---" in b]
    if len(shown) != 1:
        print("README.md: no single block of the demo's output")
        return 1
    run = subprocess.run(
        [source / "scripts" / "demo.sh", build], capture_output=True, text=True, timeout=600
    )
    # Every line it prints, its build folder as given in place of the default.
    want = shown[0].replace("build-demo/", f"{build}/")
    if run.returncode != 0 or run.stdout != want:
        print(f"demo.sh exited {run.returncode}; README.md shows\n{shown[0]}it printed\n{run.stdout}")
        print(run.stderr[-3000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
