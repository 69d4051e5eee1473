#!/usr/bin/env python3
"""The .COM programs in DOSBox on a port that is not the one they send on:
absent (DOSBox's serialN=disabled, whose registers read 0xFF), listed by
the BIOS but with nothing there, listed at another address, or its
address listed as another port, as a BIOS lists the one UART at 0x2F8
with the first switched off in its setup (the BIOS data area set by
machine.com before the run). Each must print its one line
on the screen, nothing on standard output, send nothing on either port and
end with exit status 1; the files of a whole download are there to send.

  dos_ports_test.py DOS_DIR CASE

DOS_DIR holds the programs and machine.com; CASE is a case of tests/cases/
whose files the programs would send.
"""
import sys
import tempfile
from pathlib import Path

# The runner of the table of cases, beside cases/.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import run_cases  # noqa: E402

ABSENT = "COM{n} (I/O {address}) is not there: nothing sent"
ELSEWHERE = "COM{n} is at I/O {listed}, not {address}: nothing sent"
RENUMBERED = "COM{n} (I/O {address}) is COM{m} to the BIOS: turn COM{m} on in its setup; nothing sent"

# program, the ports DOSBox leaves out, the BIOS data area's words set
# (port: address; the others as DOSBox has them), the line the user sees.
ROWS = [
    ("loadall2", (2,), {}, ABSENT.format(n=2, address="0x2F8")),
    ("loadusr1", (1,), {}, ABSENT.format(n=1, address="0x3F8")),
    ("loadusr2", (2,), {2: 0x2F8}, ABSENT.format(n=2, address="0x2F8")),
    ("loadall2", (), {2: 0x2E8}, ELSEWHERE.format(n=2, listed="0x2E8", address="0x2F8")),
    ("loadall1", (), {1: 0xE010}, ELSEWHERE.format(n=1, listed="0xE010", address="0x3F8")),
    ("loadusr1", (), {1: 0x2F8}, ELSEWHERE.format(n=1, listed="0x2F8", address="0x3F8")),
    ("loadusr2", (1,), {1: 0x2F8, 2: 0}, RENUMBERED.format(n=2, address="0x2F8", m=1)),
]

AUTOEXEC = """\
@echo off
{poke}cls
d:\\{program}.com > e:\\console.txt
if errorlevel 1 echo 1> e:\\least1.txt
if errorlevel 2 echo 2> e:\\least2.txt
d:\\machine.com SCREEN > e:\\screen.txt"""


def run_row(dos_dir, case, program, disabled, words, want):
    port = run_cases.PROGRAMS[program]
    poke = "".join(f"d:\\machine.com COM {n} {word:X}\n" for n, word in words.items())
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        listeners, problems = run_cases.dosbox(
            tmp,
            [dos_dir / f"{program}.com", dos_dir / "machine.com"],
            lambda files: run_cases.copy_inputs(case, files),
            AUTOEXEC.format(poke=poke, program=program),
            disabled,
        )
        out = tmp / "out"
        # DOSBox makes the file of an IF's redirection even when the IF fails.
        least = [(f := run_cases.find(out, f"least{n}.txt")) and f.read_bytes().strip() for n in (1, 2)]
        if not least[0] or least[1]:
            problems.append("exit status " + ("0" if not least[0] else "2 or more") + ", want 1")
        console = run_cases.find(out, "console.txt")
        if console is None or console.read_bytes():
            problems.append(f"standard output {console.read_bytes() if console else None!r}")
        screen = run_cases.find(out, "screen.txt")
        shown = [line for line in screen.read_bytes().decode("ascii", "replace").split("\r\n") if line] if screen else []
        if shown != [want]:
            problems.append(f"screen {shown}, want [{want!r}]")
        for n, listener in listeners.items():
            if listener.data:
                problems.append(f"bytes on serial{n}: {bytes(listener.data)[:32].hex(' ')}")
    where = f"COM{port} " + ("disabled" if port in disabled else "there")
    where += "".join(f", COM{n} listed at 0x{word:X}" for n, word in words.items())
    return [f"{program} ({where}): {p}" for p in problems]


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    dos_dir, case = Path(argv[0]).resolve(), Path(argv[1]).resolve()
    return run_cases.run_rows(ROWS, run_row, dos_dir, case)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
