#!/usr/bin/env python3
"""Times a paced Windows program under Wine for scripts/bench.sh: COM1 on a
pseudo-terminal that is read as the bytes come, a run on the files of
FULL_DIR against a run on EMPTY_DIR, so that Wine's start and the lead-ins
of the files cancel out.

  wine_pacing.py EXE FULL_DIR EMPTY_DIR NS_PER_BYTE
  wine_pacing.py --floor BYTES FLOOR_EXE NS_PER_BYTE

NS_PER_BYTE is what each byte must take at least: character time + pause.
With --floor the program is bench/wine_floor.cpp's, run with BYTES against
a run with none.
Prints the extra bytes, the extra wall and CPU seconds, how late the reader
must have seen some byte for each byte to have come at least NS_PER_BYTE
after the one ahead of it (seconds), and the bytes of the full run. WINE_TEMPLATE names the prefix to copy (tests/wine/wine.py).
"""
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "wine"))
import wine  # noqa: E402


def main(argv):
    floor = len(argv) == 4 and argv[0] == "--floor"
    if len(argv) != 4:
        sys.exit(__doc__)
    if floor:
        bytes_, exe, per_byte = argv[1], Path(argv[2]).resolve(), int(argv[3])
        full = empty = None
        args = {"empty": ("0", str(per_byte)), "full": (bytes_, str(per_byte))}
    else:
        exe, full, empty, per_byte = Path(argv[0]).resolve(), Path(argv[1]), Path(argv[2]), int(argv[3])
        args = {"empty": (), "full": ()}
    runs = {}
    wine.Reader.realtime = True
    with wine.scratch() as tmp:
        with wine.Prefix(tmp) as prefix:
            # One run first, not counted: the prefix's services start with it.
            prefix.run(exe, tmp, ports=(1,), args=args["empty"])
            for name, files in (("empty", empty), ("full", full)):
                # The input files only: the bench leaves its own links there.
                cwd = Path(tmp) / name
                cwd.mkdir()
                for f in files.glob("*.s19") if files else ():
                    shutil.copyfile(f, cwd / f.name)
                run = prefix.run(exe, cwd, ports=(1,), args=args[name])
                # A loader in a folder of no files says it sent nothing, by
                # design: status 1 and that line.
                nothing = (not floor and name == "empty" and run.status == 1
                           and b"nothing to send" in run.err and len(run.err.splitlines()) == 1)
                if not nothing and (run.status != 0 or run.err):
                    sys.exit(f"{exe.name} on {name}: status {run.status}, {run.err!r}")
                runs[name] = run
    full, empty = runs["full"], runs["empty"]
    # The kernel hands a pseudo-terminal's bytes to its reader through a
    # work queue, so on a busy machine some come late, or several in one
    # read: a gap seen short may be a byte seen late. What the times do
    # show is how late the reader must have seen some byte for every byte
    # to have left no sooner than per_byte after the one ahead of it: going
    # back from the last byte, each is put at the latest time that allows.
    # A program that sends a byte e early makes that at least e; one whose
    # pause is short makes it grow with every byte.
    times = [t for t, n in full.reads[1] for _ in range(n)]
    latest, late = times[-1], 0.0
    for t in reversed(times[:-1]):
        latest = min(t, latest - per_byte / 1e9)
        late = max(late, t - latest)
    print(len(full.ports[1]) - len(empty.ports[1]), f"{full.seconds - empty.seconds:.6f}",
          f"{full.cpu - empty.cpu:.6f}", f"{late:.6f}", len(times))

if __name__ == "__main__":
    main(sys.argv[1:])
