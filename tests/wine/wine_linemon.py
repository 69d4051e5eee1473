#!/usr/bin/env python3
"""linemon.exe under Wine, against the Linux linemon (tests/wine/wine.py's prefix).

  wine_linemon.py LINEMON_EXE CAPTURE_EXE LINEMON CASES_DIR

LINEMON_EXE is the linemon.exe under test, CAPTURE_EXE a Windows program
whose port 1 is capture.bin, LINEMON the Linux linemon.

check, check --json and check --as for each program on the files of every
case give the text of the Linux linemon (its line ends aside), exit status
included, and so does a folder whose file's name holds DEL, escaped, and a
path given with backslashes, printed as given; a capture that CAPTURE_EXE writes decodes alike, from a
file and from standard input; and linemon.exe receiving on COM2, a
pseudo-terminal into which a program's stream is written, ends on its final
"Z" with the summary of that stream. Closing its window while it receives
(CONSOLE_EVENT, console_event.exe, gives the event as the system does and
ends the process 5 s later at most) leaves its closing line and the image of
the file it was receiving. --pty is refused, with one line, and --help does
not list it.
"""
import os
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

import wine

PROGRAMS = ("loadall1", "loadall2", "loadusr1", "loadusr2")
STREAM_CASE = "all-files"  # whose loadall2 stream is sent into COM2


def check_commands(cases):
    """The check runs, as argument lists, run from the cases' parent."""
    runs = []
    for case in cases:
        for program in PROGRAMS:
            runs.append(["check", "--as", program, case.name])
        runs.append(["check", "--json", "--as", "loadall1", case.name])
        files = sorted(f.name for f in (case / "files").iterdir()) if (case / "files").is_dir() else []
        if files:
            names = [f"{case.name}/{f}" for f in files]
            runs.append(["check", *names])
            runs.append(["check", "--json", *names])
            # As the programs ask for them, whatever their case.
            runs.append(["check", *(f"{case.name}/{f.lower()}" for f in files)])
    return runs


def batch(runs):
    """One Wine start for all of them: a batch file, each run's status after
    its output (wine.batch_lines: started again when Wine could not start
    it)."""
    lines = ["@echo off"]
    for args in runs:
        lines += wine.batch_lines("linemon.exe " + " ".join(args))
        lines.append("echo status %errorlevel%")
    return "\r\n".join(lines) + "\r\n"


def linux_outputs(linemon, cwd, runs):
    out = b""
    for args in runs:
        got = subprocess.run([linemon, *args], cwd=cwd, stdout=subprocess.PIPE)
        out += got.stdout + f"status {got.returncode}\n".encode()
    return out


def differences(want, got, what):
    got = got.replace(b"\r\n", b"\n")
    if got == want:
        return []
    want_lines, got_lines = want.split(b"\n"), got.split(b"\n")
    for i, (w, g) in enumerate(zip(want_lines, got_lines)):
        if w != g:
            return [f"{what}: line {i + 1}: {g!r}, Linux {w!r}"]
    return [f"{what}: {len(got_lines)} lines, Linux {len(want_lines)}"]


def window_closed(prefix, linemon_exe, tmp, stream):
    """linemon.exe --s19 got COM2 is sent the first file and part of the
    second; once got1.s19 is there, its window is closed. The closing line
    and got2.s19, the file cut short, must be written before it ends."""
    cwd = tmp / "closed"
    cwd.mkdir()
    first_end = stream.index(b"P") + 1
    sent = stream[:first_end + 30]  # the second file's lead-in and part of a frame
    result = {}
    thread = threading.Thread(target=lambda: result.update(run=prefix.run(
        linemon_exe, cwd, ports=(2,), args=["--s19", "got", "COM2"], feed={2: sent})))
    thread.start()
    deadline = time.monotonic() + wine.RUN_TIMEOUT
    while not (cwd / "got1.s19").exists() and thread.is_alive() and time.monotonic() < deadline:
        time.sleep(0.01)
    # The bytes came in one write, and so in one read; but for a read split
    # on a busy machine, a moment for the rest.
    time.sleep(0.2)
    given = prefix.run(os.environ["CONSOLE_EVENT"], cwd, ports=(), links=False,
                       args=["linemon.exe", "2"])
    thread.join(wine.RUN_TIMEOUT)
    run = result["run"]
    lines = run.out.decode("utf-8", "replace").splitlines()
    problems = []
    if not lines or not lines[-1].startswith("stream: ") or "ended by interrupt" not in lines[-1]:
        problems.append(f"linemon.exe closed: no closing line: {run.out!r} {run.err!r} "
                        f"({given.out!r})")
    if not (cwd / "got2.s19").exists():
        problems.append("linemon.exe closed: got2.s19, the file being received, not written")
    return problems


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    linemon_exe, capture_exe, linemon, cases_dir = (Path(a).resolve() for a in argv)
    cases = sorted(c for c in cases_dir.iterdir() if c.is_dir())
    problems = []
    with wine.scratch() as tmp:
        tmp = Path(tmp)
        work = tmp / "work"
        work.mkdir()
        shutil.copy(linemon_exe, work / "linemon.exe")
        for case in cases:
            (work / case.name).mkdir()
            if (case / "files").is_dir():
                for f in (case / "files").iterdir():
                    shutil.copyfile(f, work / case.name / f.name)
        # A name that would drive a terminal is printed escaped, as on
        # Linux: DEL is the one such byte a Windows name may hold.
        (work / "odd-names").mkdir()
        (work / "odd-names" / "del\x7f.s19").write_bytes(b"S1051000AABB85\n")
        runs = check_commands(cases) + [["check", "--as", "loadusr1", "odd-names"]]
        (work / "check.bat").write_text(batch(runs), newline="")
        want_checks = linux_outputs(linemon, work, runs)

        capture = work / "capture"
        shutil.copytree(cases_dir / STREAM_CASE / "files", capture)
        (capture / "capture.bin").write_bytes(b"")  # the program never creates its device
        stream = bytes.fromhex((cases_dir / STREAM_CASE / "expect" / "loadall2.line").read_text())
        with wine.Prefix(tmp) as prefix:
            run = prefix.run("cmd", work, ports=(), args=["/c", "check.bat"])
            problems += differences(want_checks, run.out, "check")
            # A Windows path is printed as given, its backslashes not
            # escaped; DEL still is.
            for name in (f"{STREAM_CASE}/temp1.s19", "odd-names/del\x7f.s19"):
                want = linux_outputs(linemon, work, [["check", name]]).replace(
                    name.encode(), name.replace("/", "\\").encode()).replace(
                    b"odd-names/", b"odd-names\\")
                run = prefix.run(work / "linemon.exe", work, ports=(),
                                 args=["check", name.replace("/", "\\")])
                problems += differences(want, run.out + f"status {run.status}\n".encode(),
                                        f"linemon.exe check {name.replace('/', chr(92))!r}")

            run = prefix.run(capture_exe, capture, ports=())
            if run.status != 0 or not (capture / "capture.bin").stat().st_size:
                problems.append(f"{capture_exe.name}: status {run.status}, {run.err!r}")
            else:
                for args in (["capture.bin"], ["--json", "capture.bin"]):
                    want = linux_outputs(linemon, capture, [args])
                    run = prefix.run(work / "linemon.exe", capture, ports=(), args=args)
                    got = run.out + f"status {run.status}\n".encode()
                    problems += differences(want, got, "linemon.exe " + " ".join(args))
                want = linux_outputs(linemon, capture, [["capture.bin"]])
                run = prefix.run("cmd", capture, ports=(),
                                 args=["/c", "..\\linemon.exe < capture.bin"])
                problems += differences(want, run.out + f"status {run.status}\n".encode(),
                                        "linemon.exe < capture.bin")

            run = prefix.run(work / "linemon.exe", work, ports=(), args=["--pty", "port"])
            if run.status != 2 or run.out or run.err.count(b"\n") != 1:
                problems.append(f"linemon.exe --pty: status {run.status}, {run.out!r}, {run.err!r}")

            # The help lists what this build can do: no --pty on Windows.
            run = prefix.run(work / "linemon.exe", work, ports=(), args=["--help"])
            linux_help = subprocess.run([linemon, "--help"], stdout=subprocess.PIPE).stdout
            if run.status != 0 or b"--as PROGRAM" not in run.out or b"pty" in run.out:
                problems.append(f"linemon.exe --help: status {run.status}, {run.out!r}")
            elif b"--pty PATH" not in linux_help:
                problems.append(f"linemon --help lists no --pty: {linux_help!r}")

            # The target on COM2: the stream comes in through the pty.
            (tmp / "stream").write_bytes(stream)
            want = linux_outputs(linemon, tmp, [["stream"]])
            run = prefix.run(work / "linemon.exe", tmp, ports=(2,), args=["--idle", "30", "COM2"],
                             feed={2: stream})
            got = run.out + f"status {run.status}\n".encode()
            problems += differences(want, got, "linemon.exe COM2")
            if 2 not in run.purged:
                problems.append("linemon.exe COM2 never purged its input: the stream was not sent")
            elif b'ended by "Z"' not in run.out:
                problems.append(f"linemon.exe COM2 did not end on the final Z: {run.out!r} "
                                f"{run.err!r}")
            problems += window_closed(prefix, work / "linemon.exe", tmp, stream)
        problems += wine.server_problems(prefix)
    for p in problems:
        print(p)
    verdict = f"{len(problems)} problems" if problems else "ok"
    print(f"{len(runs)} check runs, a capture and a COM port: {verdict}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
