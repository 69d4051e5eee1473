#!/usr/bin/env python3
"""The .COM programs in DOSBox where a file or the report fails, each run
ending with exit status 1 and the lines that say why on the screen:

  handles    files that are there but do not open: machine.com runs the
             program with every handle it inherits in use, so each open
             finds no free handle (DOS error 4). Each file gets its line,
             none is called missing, and the line carries what it would
             with no files at all.
  disk full  the report appended to A:\\LOG.TXT on a full floppy image
             (made with mtools): one line says it, and the download is
             still whole. DOSBox gives a full disk's short count only where
             the file needs a new cluster, so the file fills its clusters;
             a file it makes on a full disk, it writes where no cluster is.

  dos_failures_test.py DOS_DIR CASES_DIR

DOS_DIR holds the programs and machine.com; CASES_DIR is tests/cases/.
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# The runner of the table of cases, beside cases/.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import run_cases  # noqa: E402

CANNOT_OPEN = "{name}: cannot open: too many open files (raise FILES=)"
DISK_FULL = "standard output: write failed: disk full"
FLOPPY_KB = 360
CLUSTER = 1024  # bytes, of a 360 KB floppy

AUTOEXEC = """\
@echo off
{mount}cls
{run}
if errorlevel 1 echo 1> e:\\least1.txt
if errorlevel 2 echo 2> e:\\least2.txt
d:\\machine.com SCREEN > e:\\screen.txt"""


def full_floppy(path):
    """A floppy image with no free cluster, LOG.TXT one cluster of it."""
    subprocess.run(["mformat", "-C", "-i", path, "-f", str(FLOPPY_KB), "::"], check=True)
    log = path.with_name("log.txt")
    log.write_bytes(b"x" * CLUSTER)
    subprocess.run(["mcopy", "-i", path, log, "::LOG.TXT"], check=True)
    listing = subprocess.run(["mdir", "-i", path, "::"], check=True, capture_output=True, text=True)
    free = int(re.sub(r"\D", "", re.search(r"([\d ,.]+) bytes free", listing.stdout).group(1)))
    filler = path.with_name("fill.bin")
    filler.write_bytes(bytes(free))
    subprocess.run(["mcopy", "-i", path, filler, "::FILL.BIN"], check=True)


def run_row(dos_dir, cases, kind, program):
    handles = kind == "handles"
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        if handles:
            mount = ""
            run = f"d:\\machine.com HANDLES d:\\{program}.com > e:\\console.txt"
            want_screen = [CANNOT_OPEN.format(name=name) for name in
                           (["buffalo.s19"] if program.startswith("loadall") else [])
                           + ["temp1.s19", "vectors.s19", "temp2.s19"]]
            want_line = run_cases.read_hex(cases / "no-files" / "expect" / f"{program}.line")
        else:
            floppy = tmp / "a.img"
            full_floppy(floppy)
            mount = f'imgmount a "{floppy}" -t floppy\n'
            run = f"d:\\{program}.com >> a:\\log.txt"
            want_screen = [DISK_FULL]
            want_line = run_cases.read_hex(cases / "all-files" / "expect" / f"{program}.line")
        listeners, problems = run_cases.dosbox(
            tmp,
            [dos_dir / f"{program}.com", dos_dir / "machine.com"],
            lambda files: run_cases.copy_inputs(cases / "all-files", files),
            AUTOEXEC.format(mount=mount, run=run),
        )
        out = tmp / "out"
        # DOSBox makes the file of an IF's redirection even when the IF fails.
        least = [(f := run_cases.find(out, f"least{n}.txt")) and f.read_bytes().strip() for n in (1, 2)]
        if not least[0] or least[1]:
            problems.append("exit status " + ("0" if not least[0] else "2 or more") + ", want 1")
        if handles:
            console = run_cases.find(out, "console.txt")
            if console is None or console.read_bytes():
                problems.append(f"standard output {console.read_bytes() if console else None!r}")
        screen = run_cases.find(out, "screen.txt")
        shown = [line for line in screen.read_bytes().decode("ascii", "replace").split("\r\n") if line] if screen else []
        if shown != want_screen:
            problems.append(f"screen {shown}, want {want_screen}")
        port = run_cases.PROGRAMS[program]
        if bytes(listeners[port].data) != want_line:
            problems.append(f"line\n  got  {listeners[port].data.hex(' ')}\n  want {want_line.hex(' ')}")
        if listeners[3 - port].data:
            problems.append(f"bytes on serial{3 - port}")
    return [f"{program} ({kind}): {p}" for p in problems]


ROWS = [("handles", program) for program in run_cases.PROGRAMS] + [
    ("disk full", "loadusr1"),
    ("disk full", "loadall2"),
]


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    dos_dir, cases = Path(argv[0]).resolve(), Path(argv[1]).resolve()
    return run_cases.run_rows(ROWS, run_row, dos_dir, cases)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
