#!/usr/bin/env python3
"""Runs the programs on the shared table of cases (tests/cases/).

Each case is a directory: files/ holds the input files as the program finds
them in its current directory (none when files/ is missing), and expect/
holds, for each program, <program>.line (the bytes on the line as hex pairs,
blanks and line ends ignored) and <program>.console (standard output, raw).
Where expect/<program>.err is there, the Linux and Windows programs end with
status 1 and that line on standard error, @FOLDER@ standing for the folder
they ran in (line ends aside); elsewhere with status 0 and nothing there. The
DOS programs always end with status 0. Every case runs with all four
programs.

  run_cases.py host E2E_DIR CASE...           the Linux programs, line captured
  run_cases.py host E2E_DIR --update CASE...  the same, writing expect/
  run_cases.py dos DOS_DIR CASE...            the .COM programs in DOSBox
  run_cases.py wine WINDOWS_DIR CASE...       the .exe programs under Wine
  run_cases.py wine WINDOWS_DIR --tick NS CASE...
                                              the same, paced with a tick of NS:
                                              each run must take at least its
                                              bytes x (character time + pause)
  run_cases.py wrappers DOS_DIR               DOS_DIR/wrappers.com in DOSBox

In DOSBox the program's port is a null modem that connects to a listener of
ours; the other port gets one too, so a byte on the wrong port shows. Its
exit status shows through IF ERRORLEVEL, and a file written with no drive
after the run shows which drive is current.

Under Wine (tests/wine/wine.py) COM1 and COM2 are pseudo-terminals of ours; each
case runs in a Wine prefix of its own, its four programs one after another.
"""
import concurrent.futures
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

PROGRAMS = {"loadall1": 1, "loadall2": 2, "loadusr1": 1, "loadusr2": 2}
PACING_COUNT = {"loadall1": 4096, "loadall2": 4096, "loadusr1": 592, "loadusr2": 592}
CHARACTER_NS = 10 * 1_000_000_000 / 9600  # start bit, 8 data bits, stop bit
DOSBOX_TIMEOUT = 120  # seconds for one run, start-up included


def read_hex(path):
    return bytes.fromhex(path.read_text())


def write_hex(path, data):
    lines = [data[i : i + 16].hex(" ").upper() for i in range(0, len(data), 16)]
    path.write_text("".join(line + "\n" for line in lines))


def find(directory, name):
    """The file of that name in any case: DOS makes its names upper case."""
    for f in directory.iterdir():
        if f.name.lower() == name:
            return f
    return None


def copy_inputs(case, directory):
    files = case / "files"
    if files.is_dir():
        for f in files.iterdir():
            shutil.copyfile(f, directory / f.name)


class Result:
    def __init__(self, line, console, problems=(), status=None, err=b"", folder=None):
        self.line = line
        self.console = console
        self.problems = list(problems)
        self.status = status  # None where only "0 or not" is known (DOS)
        self.err = err
        self.folder = folder  # where the program ran, as it names it; None: any


def expected_error(case, program):
    """The standard error a hosted program must end with, or None."""
    path = case / "expect" / f"{program}.err"
    return path.read_bytes() if path.is_file() else None


def error_problems(case, program, result):
    """Status and standard error against expect/<program>.err."""
    want = expected_error(case, program)
    got = result.err.replace(b"\r\n", b"\n")
    want_status = 0 if want is None else 1
    problems = []
    if result.status != want_status:
        problems.append(f"exit status {result.status}, want {want_status}")
    if want is None:
        if got:
            problems.append(f"standard error {result.err!r}")
        return problems
    head, marked, tail = want.partition(b"@FOLDER@")
    if not marked:
        matches = got == want
    else:
        middle = got[len(head):len(got) - len(tail)]
        matches = (got.startswith(head) and got.endswith(tail)
                   and len(got) > len(head) + len(tail) and b"\n" not in middle
                   and (result.folder is None or middle == os.fsencode(result.folder)))
    if not matches:
        problems.append(f"standard error\n  got  {result.err!r}\n  want {want!r}")
    return problems


def run_host(e2e_dir, case, program):
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        copy_inputs(case, tmp)
        # A regular file as the device takes the raw stream.
        for port in ("port1", "port2"):
            (tmp / port).write_bytes(b"")
        run = subprocess.run(
            [str(Path(e2e_dir) / program)], cwd=tmp, capture_output=True, timeout=60
        )
        problems = []
        other = "port2" if PROGRAMS[program] == 1 else "port1"
        if (tmp / other).read_bytes():
            problems.append(f"bytes on {other}")
        line = (tmp / f"port{PROGRAMS[program]}").read_bytes()
        return Result(line, run.stdout, problems, run.returncode, run.stderr,
                      os.path.realpath(tmp))


class Listener:
    """A TCP server on 127.0.0.1 that keeps what its one client sends."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.server.settimeout(DOSBOX_TIMEOUT)
        self.port = self.server.getsockname()[1]
        self.data = bytearray()
        self.connected = False
        self.thread = threading.Thread(target=self._receive, daemon=True)
        self.thread.start()

    def _receive(self):
        try:
            conn, _ = self.server.accept()
        except OSError:
            return
        self.connected = True
        with conn:
            while chunk := conn.recv(4096):
                self.data += chunk

    def close(self):
        self.server.close()
        self.thread.join(5)


DOSBOX_CONF = """\
[sdl]
output=surface
[dosbox]
memsize=4
[cpu]
core=normal
cputype=386
cycles=fixed 20000
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[joystick]
joysticktype=none
[serial]
{serial}
[autoexec]
mount c "{files}"
mount d "{bin}"
mount e "{out}"
c:
{autoexec}
exit
"""
SERIAL = "serial{n}=nullmodem server:127.0.0.1 port:{port} transparent:1 txdelay:0"
RUN = """\
d:\\{program}.com > e:\\console.txt
if errorlevel 1 echo nonzero> e:\\status.txt
echo current> drive.txt"""


def run_dos(dos_dir, case, program):
    return run_in_dosbox(dos_dir, program, lambda files: copy_inputs(case, files))


def dosbox(tmp, programs, fill, autoexec, disabled=()):
    """Runs DOSBox on the lines of autoexec with C: current, C: (tmp/files)
    filled by fill(path), the programs copied to D: and E: (tmp/out) for
    what they write. Each serial port but the disabled ones is a null modem
    to a listener of ours. Returns the listeners and the problems."""
    dirs = {name: tmp / name for name in ("files", "bin", "out", "home")}
    for d in dirs.values():
        d.mkdir()
    fill(dirs["files"])
    for program in programs:
        # The zip holds the programs under upper-case names.
        shutil.copyfile(find(Path(program).parent, Path(program).name),
                        dirs["bin"] / Path(program).name.lower())
    listeners = {n: Listener() for n in (1, 2) if n not in disabled}
    serial = [SERIAL.format(n=n, port=listener.port) for n, listener in listeners.items()]
    serial += [f"serial{n}=disabled" for n in disabled]
    conf = tmp / "dosbox.conf"
    conf.write_text(DOSBOX_CONF.format(serial="\n".join(serial), autoexec=autoexec, **dirs))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    env["HOME"] = str(dirs["home"])  # DOSBox writes its own settings there
    problems = []
    try:
        run = subprocess.run(
            [os.environ.get("DOSBOX", "dosbox"), "-noconsole", "-conf", str(conf)],
            cwd=tmp,
            env=env,
            capture_output=True,
            timeout=DOSBOX_TIMEOUT,
        )
        if run.returncode != 0:
            problems.append(f"dosbox failed: {run.stdout[-2000:]!r}")
    except subprocess.TimeoutExpired:
        problems.append("dosbox did not finish")
    for listener in listeners.values():
        listener.close()
    if not all(listener.connected for listener in listeners.values()):
        problems.append("dosbox did not connect to every listener")
    return listeners, problems


def run_in_dosbox(dos_dir, program, fill):
    """Runs program.com from D: with C: current, C: filled by fill(path)."""
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        dirs = {name: tmp / name for name in ("files", "out")}
        listeners, problems = dosbox(
            tmp, [Path(dos_dir) / f"{program}.com"], fill, RUN.format(program=program)
        )
        status = find(dirs["out"], "status.txt")
        if status and status.read_bytes().strip():
            problems.append("exit status not 0")
        if not find(dirs["files"], "drive.txt"):
            problems.append("C: is not the current drive after the run")
        console = find(dirs["out"], "console.txt")
        if not console:
            problems.append("no console output file")
        port = PROGRAMS.get(program, 1)
        other = 3 - port
        if listeners[other].data:
            problems.append(f"bytes on serial{other}: {bytes(listeners[other].data)!r}")
        return Result(
            bytes(listeners[port].data),
            console.read_bytes() if console else b"",
            problems,
        )


def pacing_problems(case, program, run, port, tick_ns):
    """Lower bounds only, since Wine's start and a busy machine may add any
    amount: the run takes its bytes x (character time + pause), and the bytes
    after any one take that each too. A byte was on the line no later than
    the read that brought it, so each read of the first half of the stream
    gives a bound on the time to the last byte; the reader need only have
    been prompt at one of them, not at the very first byte."""
    sent = len(run.ports[port])
    per_byte = (CHARACTER_NS + PACING_COUNT[program] * tick_ns) / 1e9
    problems = []
    if run.seconds < sent * per_byte:
        problems.append(f"{sent} bytes in {run.seconds:.3f} s, less than the "
                        f"{sent * per_byte:.3f} s they take paced")
    reads = run.reads[port]
    last = reads[-1][0] if reads else 0.0
    best = None  # the most time to spare over a bound, and its bound
    count = 0
    for at, size in reads:
        count += size
        if 2 * count > sent:
            break
        need = (sent - count) * per_byte
        if best is None or last - at - need > best[0]:
            best = (last - at - need, need)
    print(f"{case.name} {program}: {sent} bytes in {run.seconds:.3f} s (at least "
          f"{sent * per_byte:.3f} s); to the last byte, at most "
          f"{best[0] if best else 0.0:+.3f} s to spare")
    if best is not None and best[0] < 0:
        problems.append(f"the bytes after each read of the first half took less than "
                        f"they take paced (at best {best[0] * 1000:.1f} ms short of "
                        f"{best[1]:.3f} s)")
    return problems


def run_wine_case(windows_dir, case, tick_ns=None):
    sys.path.insert(0, str(Path(__file__).resolve().parent / "wine"))
    import wine

    results = {}
    with wine.scratch() as tmp:
        with wine.Prefix(tmp) as prefix:
            for program, port in PROGRAMS.items():
                files = Path(tmp) / program
                files.mkdir()
                copy_inputs(case, files)
                run = prefix.run(Path(windows_dir) / f"{program}.exe", files)
                problems = [f"COM{port} {p}" for p in wine.line_problems(run.settings[port])]
                if run.ports[3 - port]:
                    problems.append(f"bytes on COM{3 - port}: {run.ports[3 - port].hex(' ')}")
                if tick_ns:
                    problems += pacing_problems(case, program, run, port, tick_ns)
                # Wine names the folder by a drive of its own.
                results[program] = Result(run.ports[port], run.out, problems, run.status,
                                          run.err)
        results[next(iter(PROGRAMS))].problems += wine.server_problems(prefix)
    return results


def check_wrappers(dos_dir):
    """wrappers.com checks the DOS platform's wrappers, one line each."""

    def fill(files):
        (files / "data.bin").write_bytes(bytes(i % 256 for i in range(600)))

    result = run_in_dosbox(dos_dir, "wrappers", fill)
    lines = result.console.decode("ascii", "replace").split("\r\n")
    print("\n".join(lines))
    problems = result.problems
    if lines[-1] != "" or not all(line.endswith(": ok") for line in lines[:-1]) or len(lines) < 2:
        problems.append("a check failed or did not run")
    if result.line:
        problems.append(f"bytes on serial1: {result.line!r}")
    for p in problems:
        print(f"wrappers: {p}")
    return 1 if problems else 0


def run_rows(rows, run_row, *args):
    """Runs each row (a tuple of run_row's further arguments) at once; prints
    the problems and a count; the exit status for them."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(rows)) as pool:
        results = list(pool.map(lambda row: run_row(*args, *row), rows))
    failures = [p for problems in results for p in problems]
    for failure in failures:
        print(failure)
    print(f"{sum(not r for r in results)} of {len(rows)} rows as expected")
    return 1 if failures else 0


def check(case, program, result):
    expect = case / "expect"
    problems = list(result.problems)
    want_line = read_hex(expect / f"{program}.line")
    if result.line != want_line:
        problems.append(f"line\n  got  {result.line.hex(' ')}\n  want {want_line.hex(' ')}")
    want_console = (expect / f"{program}.console").read_bytes()
    if result.console != want_console:
        problems.append(f"console\n  got  {result.console!r}\n  want {want_console!r}")
    if result.status is not None:
        problems += error_problems(case, program, result)
    return [f"{case.name} {program}: {p}" for p in problems]


def main(argv):
    if argv[:1] == ["wrappers"] and len(argv) == 2:
        return check_wrappers(Path(argv[1]).resolve())
    if len(argv) < 3 or argv[0] not in ("host", "dos", "wine"):
        sys.exit(__doc__)
    platform, program_dir, rest = argv[0], Path(argv[1]).resolve(), argv[2:]
    update = platform == "host" and rest[:1] == ["--update"]
    tick_ns = None
    if platform == "wine" and rest[:1] == ["--tick"]:
        tick_ns, rest = int(rest[1]), rest[2:]
    cases = [Path(c).resolve() for c in rest[update:]]
    runner = run_host if platform == "host" else run_dos
    if platform == "wine":
        # A pseudo-terminal that hangs up must not end the run.
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
    jobs = [(case, program) for case in cases for program in PROGRAMS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        if platform == "wine":
            by_case = dict(zip(cases, pool.map(lambda c: run_wine_case(program_dir, c, tick_ns), cases)))
            results = [by_case[case][program] for case, program in jobs]
        else:
            results = list(pool.map(lambda job: runner(program_dir, *job), jobs))
    failures = []
    failed_runs = 0
    for (case, program), result in zip(jobs, results):
        if update:
            (case / "expect").mkdir(exist_ok=True)
            write_hex(case / "expect" / f"{program}.line", result.line)
            (case / "expect" / f"{program}.console").write_bytes(result.console)
            problems = [f"{case.name} {program}: {p}" for p in result.problems]
        else:
            problems = check(case, program, result)
        failed_runs += bool(problems)
        failures += problems
    for failure in failures:
        print(failure)
    print(f"{len(jobs) - failed_runs} of {len(jobs)} runs as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
