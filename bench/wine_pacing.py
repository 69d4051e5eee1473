#!/usr/bin/env python3
"""Times a paced Windows program under Wine for scripts/bench.sh: COM1 on a
pseudo-terminal that is read as the bytes come, a run on the files of
FULL_DIR against a run on EMPTY_DIR, so that Wine's start and the lead-ins
of the files cancel out.

  wine_pacing.py EXE FULL_DIR EMPTY_DIR NS_PER_BYTE

NS_PER_BYTE is what each byte must take at least: character time + pause.
Prints the extra bytes, the extra wall and CPU seconds, and the shortest gap
between two bytes read one by one, in seconds, with how many gaps there
were. WINE_TEMPLATE names the prefix to copy (tests/wine.py).
"""
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import wine  # noqa: E402


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    exe, full, empty, _ = Path(argv[0]).resolve(), Path(argv[1]), Path(argv[2]), int(argv[3])
    runs = {}
    wine.Reader.realtime = True
    with wine.scratch() as tmp:
        with wine.Prefix(tmp) as prefix:
            # One run first, not counted: the prefix's services start with it.
            prefix.run(exe, empty, ports=(1,))
            for name, files in (("empty", empty), ("full", full)):
                # The input files only: the bench leaves its own links there.
                cwd = Path(tmp) / name
                cwd.mkdir()
                for f in files.glob("*.s19"):
                    shutil.copyfile(f, cwd / f.name)
                run = prefix.run(exe, cwd, ports=(1,))
                if run.status != 0 or run.err:
                    sys.exit(f"{exe.name} on {name}: status {run.status}, {run.err!r}")
                runs[name] = run
    full, empty = runs["full"], runs["empty"]
    # A gap is known only between reads of one byte each.
    reads = full.reads[1]
    gaps = [b[0] - a[0] for a, b in zip(reads, reads[1:]) if a[1] == 1 and b[1] == 1]
    print(len(full.ports[1]) - len(empty.ports[1]), f"{full.seconds - empty.seconds:.6f}",
          f"{full.cpu - empty.cpu:.6f}", f"{min(gaps) if gaps else 0:.6f}", len(gaps),
          len(full.ports[1]) - 1)


if __name__ == "__main__":
    main(sys.argv[1:])
