#!/usr/bin/env python3
"""Runs the Windows programs under Wine, their COM ports on pseudo-terminals.

  wine.py template DIR             makes the Wine prefix that the runs copy
  wine.py faults WINDOWS_DIR       the rows only a real driver can show, but
                                   input-unreadable and code-pages
  wine.py fault WINDOWS_DIR NAME   one row; exit status 77 when this machine
                                   cannot set it up (a skip)

The prefix is made once (wineboot takes seconds and 700 MB); each run group
gets a hard-linked copy of it with its own registry files, its own temporary
directory and its own wine server, started before any program so that no
program's standard streams are held by it. Wine's mount manager is turned
off, so COM1 and COM2 are exactly the links that a run makes in dosdevices/
and never a serial port of this machine. The tests read WINE_TEMPLATE for
the prefix, and FAIL_READ_LIBRARY and FAIL_WRITE_LIBRARY for the libraries
that some rows preload into Wine.
"""
import fcntl
import itertools
import os
import random
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from pathlib import Path

RUN_TIMEOUT = 120  # seconds for one program, Wine's start included
SERVER_START_TIMEOUT = 30  # seconds
REGISTRY = ("system.reg", "user.reg", "userdef.reg")
READY = "ready"  # written into the template once it is whole

# The mount manager would link COM1 to /dev/ttyS0 at every server start.
WINE_ENV = {
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d;mountmgr.sys=",
}


def wine_env(prefix, home, tmp):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(WINE_ENV, WINEPREFIX=str(prefix), HOME=str(home), TMPDIR=str(tmp))
    return env


def make_template(target):
    target = Path(target)
    if (target / READY).exists():
        return 0
    target.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=target.parent) as tmp:
        tmp = Path(tmp)
        prefix, home, scratch = tmp / "prefix", tmp / "home", tmp / "tmp"
        home.mkdir()
        scratch.mkdir()
        env = wine_env(prefix, home, scratch)
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL}
        subprocess.run(["wineboot", "--init"], env=env, check=True, timeout=300, **quiet)
        # The registry is written when the server ends.
        subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=300, **quiet)
        for link in (prefix / "dosdevices").iterdir():
            if not link.name.endswith(":"):
                link.unlink()
        for name in REGISTRY:
            if not (prefix / name).is_file():
                sys.exit(f"wineboot made no {name}")
        (prefix / READY).write_text("")
        shutil.rmtree(target, ignore_errors=True)
        prefix.rename(target)
    return 0


class Pty:
    """A pseudo-terminal whose master this side reads. In packet mode the
    master also tells when the program flushes what it was sent: purged is
    set at the first such flush seen once the line is set up; dropped when
    the program throws away what it has not yet sent."""

    def __init__(self, packet=False):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.data = bytearray()
        self.set_up = None  # monotonic time the line was first seen set up
        self.reads = []  # (monotonic time, bytes) of each read
        self.packet = packet
        self.purged = threading.Event()
        self.dropped = threading.Event()
        if packet:
            fcntl.ioctl(self.master, termios.TIOCPKT, struct.pack("i", 1))

    def close_master(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1

    def close(self):
        self.close_master()
        os.close(self.slave)


def batch_lines(command):
    """A command's lines in a batch file for cmd. Status 9009 is cmd's own:
    Wine, now and then on a busy machine, fails to start a program that is
    there. Nothing ran then, so it is started again, twice at most; the
    status after that is the command's."""
    return [command] + [f"if errorlevel 9009 if not errorlevel 9010 {command}"] * 2


def run_on_terminal(command, cwd, env):
    """Runs command with its standard streams on a new pseudo-terminal: its
    exit status (or "timed out") and all it wrote there."""
    master, slave = os.openpty()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdin=slave, stdout=slave,
                               stderr=slave, start_new_session=True)
    os.close(slave)
    shown = bytearray()
    deadline = time.monotonic() + RUN_TIMEOUT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the last writer has gone
                break
            if not chunk:
                break
            shown += chunk
        elif process.poll() is not None:
            break
    os.close(master)
    try:
        return process.wait(max(0, deadline - time.monotonic())), bytes(shown)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return "timed out", bytes(shown)


def settings_of(pty):
    """The slave's termios attributes; None once it has hung up."""
    try:
        return termios.tcgetattr(pty.slave)
    except termios.error:
        return None


class Reader:
    """Reads the masters of some ports while a program runs; closes port 1's
    master once hang_up_after bytes have come, as a pulled adapter would.
    With realtime set (the bench's timing of bytes), the reading thread runs
    at a real-time priority where it may, so that it sees a byte as it comes
    even on a busy machine."""

    realtime = False

    def __init__(self, ports, hang_up_after=None):
        self.ports = ports
        self.hang_up_after = hang_up_after
        self.stopping = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        if self.realtime:
            try:
                os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
            except OSError:
                pass
        while True:
            open_ports = [p for p in self.ports if p.master >= 0]
            ready, _, _ = select.select([p.master for p in open_ports], [], [], 0.05)
            for port in open_ports:
                if port.master in ready:
                    try:
                        chunk = os.read(port.master, 4097 if port.packet else 4096)
                        if port.packet:
                            status, chunk = chunk[0], chunk[1:]
                            if (status & termios.TIOCPKT_FLUSHREAD
                                    and not line_problems(settings_of(port))):
                                port.purged.set()
                            if status & termios.TIOCPKT_FLUSHWRITE:
                                port.dropped.set()
                            if not chunk:
                                continue
                        port.data += chunk
                        port.reads.append((time.monotonic(), len(chunk)))
                    except OSError:
                        pass
            for port in open_ports:
                if port.set_up is None and not line_problems(settings_of(port)):
                    port.set_up = time.monotonic()
            first = self.ports[0]
            if self.hang_up_after is not None and len(first.data) >= self.hang_up_after:
                first.close_master()
                self.hang_up_after = None
            if self.stopping and not ready:
                return

    def stop(self):
        self.stopping = True
        self.thread.join(10)


class Feeder:
    """Writes bytes into a port's master (a packet-mode Pty) once the program
    has set the port up and purged its input: what came before, the purge
    would throw away, however late a busy machine lets the program make it."""

    def __init__(self, port, data):
        self.port = port
        self.data = data
        self.stopping = False
        self.thread = threading.Thread(target=self._feed, daemon=True)
        self.thread.start()

    def _feed(self):
        # The program's run is bounded; so is this wait, and stop() ends it.
        deadline = time.monotonic() + RUN_TIMEOUT
        while not self.stopping and time.monotonic() < deadline:
            if self.port.purged.wait(0.05):
                os.write(self.port.master, self.data)
                return

    def stop(self):
        self.stopping = True
        self.thread.join(10)


class Run:
    def __init__(self, status, out, err, ports, settings, seconds, reads, cpu, purged,
                 after_set_up):
        self.seconds = seconds  # wall time, Wine's start included
        # {1: seconds from the line seen set up to the end, or None, 2: ...}:
        # the program's own time, whatever a busy machine adds to Wine's start
        self.after_set_up = after_set_up
        self.reads = reads  # {1: [(monotonic time, bytes) of each read], 2: ...}
        self.cpu = cpu  # CPU seconds of the program; only where runs do not overlap
        self.status = status
        self.out = out
        self.err = err
        self.ports = ports  # {1: bytes, 2: bytes}
        self.settings = settings  # {1: termios attributes or None, 2: ...}
        self.purged = purged  # the fed ports whose input the program purged


def scratch():
    """A temporary directory beside the template: hard links cannot cross
    file systems, and /tmp may be one of its own."""
    return tempfile.TemporaryDirectory(prefix="run-", dir=Path(os.environ["WINE_TEMPLATE"]).parent)


class Prefix:
    """A copy of the template with a wine server of its own, in tmp (from
    scratch())."""

    def __init__(self, tmp):
        template = Path(os.environ["WINE_TEMPLATE"])
        self.tmp = Path(tmp)
        self.prefix = self.tmp / "prefix"
        subprocess.run(["cp", "-al", str(template), str(self.prefix)], check=True)
        # The server rewrites these in place: through a hard link it would
        # write into the template.
        for name in REGISTRY:
            (self.prefix / name).unlink()
            shutil.copyfile(template / name, self.prefix / name)
        for name in ("home", "tmp"):
            (self.tmp / name).mkdir()
        self.env = wine_env(self.prefix, self.tmp / "home", self.tmp / "tmp")
        self.dosdevices = self.prefix / "dosdevices"
        self.runs = itertools.count(1)  # which files a run writes: next() is atomic
        self.started = []  # the process id of each program started, in turn
        # In the foreground the server stays in our session and cannot take
        # a pseudo-terminal as its controlling terminal: closing a master
        # then sends it no hang-up. Its messages go to a file of ours.
        self.server_log = open(self.tmp / "wineserver.log", "wb")
        self.server = subprocess.Popen(
            ["wineserver", "-f", "-p"],
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=self.server_log,
            stderr=subprocess.STDOUT,
        )
        # A program started before the socket is there would start a server
        # of its own, in a session of its own.
        deadline = time.monotonic() + SERVER_START_TIMEOUT
        while not list((self.tmp / "tmp").glob("*/server-*/socket")):
            if self.server.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"the wine server did not start: {self.server.returncode}")
            time.sleep(0.01)

    def run(self, exe, cwd, **options):
        """run_once, started again (twice at most) when Wine itself failed
        the run, as wine_failure tells, and the faulting code was not exe's
        own."""
        for _ in range(3):
            result = self.run_once(exe, cwd, **options)
            if not wine_failure(result, exe):
                break
            print(f"{Path(exe).name}: Wine failed the run ({wine_failure(result, exe)}): "
                  "started again")
        return result

    def run_once(self, exe, cwd, ports=(1, 2), targets=None, hang_up_after=None, stdout=None,
                 args=(), feed=None, stopped=(), env=None, console=False, links=True,
                 packet=(), key_after=None):
        """Runs exe in cwd with args. Each of ports is a fresh pseudo-terminal;
        targets maps a port to a path of our own to link instead (None: no
        link). stdout: "closed", a path to write to, or None to keep it.
        feed maps a port to bytes written into its far end once the program
        has set the port up (9600 8N1, raw) and purged its input. The ports
        in stopped take no byte: their output is suspended, as by XOFF. env
        adds to the environment. With console, the standard streams are a
        terminal, which Wine makes the program's console: what it shows is
        the run's out, and err is empty. Runs may overlap: one started while
        another runs leaves the COM links alone (links=False). The ports in
        packet (and those fed) tell the run's dropped when the program
        throws away what it has not sent.
        key_after: standard input is a pipe that gets a key once standard
        output holds these bytes; the run's waited says whether the program
        was still there KEY_WAIT seconds later, before the key."""
        targets = targets or {}
        ptys = {}
        for n in (1, 2) if links else ():
            link = self.dosdevices / f"com{n}"
            if link.is_symlink():
                link.unlink()
            if n in targets:
                if targets[n] is not None:
                    link.symlink_to(targets[n])
            elif n in ports:
                ptys[n] = Pty(packet=n in (feed or {}) or n in packet)
                link.symlink_to(ptys[n].path)
                if n in stopped:
                    termios.tcflow(ptys[n].slave, termios.TCOOFF)
        order = sorted(ptys, key=lambda n: n != 1)
        reader = Reader([ptys[n] for n in order], hang_up_after) if ptys else None
        feeders = [Feeder(ptys[n], data) for n, data in (feed or {}).items()]
        number = next(self.runs)
        run_env = dict(self.env, **(env or {}))
        with open(self.tmp / f"out{number}", "w+b") as out, \
                open(self.tmp / f"err{number}", "w+b") as err:
            # Files, not pipes: Wine's services may keep a pipe open.
            command = ["wine", str(exe), *args]
            if stdout == "closed":
                command = ["sh", "-c", 'exec "$@" >&-', "sh"] + command
            elif stdout:
                command = ["sh", "-c", 'exec "$@" >"$0"', stdout] + command
            start = time.monotonic()
            used = resource.getrusage(resource.RUSAGE_CHILDREN)
            waited = None
            if console:
                status, shown = run_on_terminal(command, cwd, run_env)
                out.write(shown)
            else:
                process = subprocess.Popen(
                    command, cwd=cwd, env=run_env,
                    stdin=subprocess.PIPE if key_after else subprocess.DEVNULL,
                    stdout=out, stderr=err)
                self.started.append(process.pid)
                try:
                    if key_after:
                        waited = press_key(process, Path(out.name), key_after, start)
                    status = process.wait(max(1, start + RUN_TIMEOUT - time.monotonic()))
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                    status = "timed out"
            end = time.monotonic()
            seconds = end - start
            now = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = now.ru_utime + now.ru_stime - used.ru_utime - used.ru_stime
            for feeder in feeders:
                feeder.stop()
            if reader:
                reader.stop()
            out.seek(0)
            err.seek(0)
            result = Run(
                status,
                out.read(),
                err.read(),
                {n: bytes(p.data) for n, p in ptys.items()},
                {n: settings_of(p) for n, p in ptys.items()},
                seconds,
                {n: p.reads for n, p in ptys.items()},
                cpu,
                {n for n, p in ptys.items() if p.purged.is_set()},
                {n: end - p.set_up if p.set_up else None for n, p in ptys.items()},
            )
        result.dropped = {n for n, p in ptys.items() if p.dropped.is_set()}
        result.waited = waited
        for p in ptys.values():
            p.close()
        return result

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        try:
            self.server.wait(30)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.server_log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# What Wine writes when it fails a run of its own accord: a thread of the
# process whose connection to the wine server broke (at the process's end,
# on a busy machine), and an unhandled fault, which names its address.
WINE_CLIENT_ERROR = re.compile(rb"wine client error:[0-9a-f]+: \w+")
WINE_FAULT = re.compile(rb"wine: Unhandled [^\r\n]* at address ([0-9A-Fa-f]+)")


def image_range(exe):
    """Where Windows, and Wine, load exe: its preferred base and size (PE32+
    optional header); None for a program that is not a file of ours."""
    try:
        data = Path(exe).read_bytes()[:4096]
    except OSError:
        return None
    if data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    if data[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", data, optional)[0] != 0x20B:
        return None
    base = struct.unpack_from("<Q", data, optional + 24)[0]
    size = struct.unpack_from("<I", data, optional + 56)[0]
    return base, base + size


def wine_failure(run, exe):
    """Why Wine failed run on its own, or "": a client error, or a fault
    outside exe's own code (one inside it is the program's, and no reason
    to start it again)."""
    shown = run.err + run.out
    if match := WINE_CLIENT_ERROR.search(shown):
        return match.group(0).decode()
    if match := WINE_FAULT.search(shown):
        address = int(match.group(1), 16)
        own = image_range(exe)
        if own is None or not own[0] <= address < own[1]:
            return match.group(0).decode()
    return ""


KEY_WAIT = 0.5  # seconds a program that waits for a key must still be there


def press_key(process, out, prompt, start):
    """Once out holds prompt: whether process is still there KEY_WAIT seconds
    later; then a key on its standard input."""
    while prompt not in out.read_bytes():
        if process.poll() is not None or time.monotonic() > start + RUN_TIMEOUT:
            return False
        time.sleep(0.05)
    time.sleep(KEY_WAIT)
    waited = process.poll() is None
    try:
        process.stdin.write(b"x")
        process.stdin.close()
    except OSError:
        pass
    return waited


def line_problems(settings):
    """What is wrong with a port's final settings: raw, 9600 8N1, no flow control."""
    if settings is None:
        return ["settings unreadable"]
    iflag, oflag, cflag, lflag, ispeed, ospeed, _ = settings
    problems = []
    if ospeed != termios.B9600:
        problems.append("not 9600 baud")
    if cflag & (termios.CSIZE | termios.PARENB | termios.CSTOPB) != termios.CS8:
        problems.append("not 8N1")
    if cflag & termios.CRTSCTS or iflag & (termios.IXON | termios.IXOFF):
        problems.append("flow control on")
    if oflag & termios.OPOST or lflag & (termios.ICANON | termios.ECHO | termios.ISIG):
        problems.append("not raw")
    return problems


def server_problems(prefix):
    log = (prefix.tmp / "wineserver.log").read_bytes()
    if len(log) > 4096:
        return [f"the wine server wrote {len(log)} bytes: {log[:200]!r}"]
    return []


# The rows: (name, program, files, setup, hang-up after bytes, check). The
# setup maps a port to a link target of the row's own (None: no link), or
# names what else the row does. A check gets the run and the files'
# directory and returns its problems.
BIG_TEMP1 = "".join(f"S113{a:04X}{'00' * 16}00\r\n" for a in range(0, 0x4000, 16))


def error_line(program, device, what, hint=None):
    """A check for one error line; hint, when given, is the text in brackets
    that must close it."""
    close = re.escape(f" ({hint})") if hint else r"( \(.+\))?"
    pattern = re.compile(rf"{program}: {device}: {what}: .+ \(error \d+\){close}\r\n")

    def check(run, files):
        problems = []
        if run.status != 1:
            problems.append(f"exit status {run.status}, not 1")
        if not pattern.fullmatch(run.err.decode("ascii", "replace")):
            problems.append(f"standard error {run.err!r}, not {pattern.pattern!r}")
        if run.out:
            problems.append(f"standard output {run.out!r}")
        return problems

    return check


def hung_up(run, files):
    problems = error_line("loadusr1", "COM1", "write failed",
                          "the adapter went away: plug it in again and reset the board")(run, files)
    sent = run.ports[1]
    if len(sent) < 100 or len(sent) > 2000:
        problems.append(f"{len(sent)} bytes before the hang-up")
    if not sent.startswith(b"\0" * 10 + b"\xa5\x00\x00\x10"):
        problems.append(f"line {sent[:20].hex(' ')}")
    return problems


def capture_check(run, files):
    problems = []
    want = b"\0" * 10 + b"\xa5\x12\x34\x00P" + b"\0" * 10 + b"P" + b"\0" * 10 + b"Z"
    got = (files / "capture.bin").read_bytes()
    if got != want:
        problems.append(f"capture {got.hex(' ')}")
    if run.status != 0 or run.err or run.out != b"temp1.s19 sent...\r\n":
        problems.append(f"status {run.status}, out {run.out!r}, err {run.err!r}")
    return problems


LEAD_IN = b"\0" * 10
PACED_TEMP1 = "".join(f"S113{a:04X}{'00' * 16}00\r\n" for a in range(0, 0x400, 16))
PACED_STREAM = LEAD_IN + b"".join(
    b"\xa5" + a.to_bytes(2, "big") + b"\x10" + b"\0" * 16 for a in range(0, 0x400, 16)
) + b"P" + LEAD_IN + b"P" + LEAD_IN + b"Z"
PACED_PAUSE = 592e-6  # loadusr's pause at a tick of 1000 ns


def paced_capture(run, files):
    """Each byte goes into the file as it is paced, so that a run cut short
    leaves all it has paced: the file grew while the program ran, not in
    one block at its end."""
    problems = []
    got = (files / "capture.bin").read_bytes()
    if got != PACED_STREAM:
        problems.append(f"capture of {len(got)} bytes, not the {len(PACED_STREAM)} sent")
    if run.status != 0 or run.err or run.out != b"temp1.s19 sent...\r\n":
        problems.append(f"status {run.status}, out {run.out!r}, err {run.err!r}")
    partial = sorted({size for size in run.sizes if 0 < size < len(PACED_STREAM)})
    if len(partial) < 10:
        problems.append(f"the file was seen at sizes {partial} only on its way to "
                        f"{len(PACED_STREAM)}: written in blocks")
    if run.seconds < len(PACED_STREAM) * PACED_PAUSE:
        problems.append(f"{run.seconds:.3f} s, less than the pauses take")
    return problems


class SizeWatcher:
    """Notes the sizes a file is seen at, every millisecond, while a program
    runs."""

    def __init__(self, path):
        self.path = path
        self.sizes = []
        self.stopping = False
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.stopping:
            try:
                self.sizes.append(self.path.stat().st_size)
            except OSError:
                pass
            time.sleep(0.001)

    def stop(self):
        self.stopping = True
        self.thread.join(10)
        return self.sizes


def capture_is_input(run, files):
    problems = []
    if run.status != 1 or run.out or run.err != (
        b"loadusr1: capture.bin: serial device is the input file temp1.s19\r\n"
    ):
        problems.append(f"status {run.status}, out {run.out!r}, err {run.err!r}")
    if (files / "temp1.s19").read_bytes() != SMALL_TEMP1.encode():
        problems.append("temp1.s19 changed")
    return problems


def not_created(run, files):
    problems = error_line("loadusr1", "capture.bin", "cannot open serial device")(run, files)
    if (files / "capture.bin").exists():
        problems.append("capture.bin was created")
    return problems


def not_regular(run, files):
    # temp1.s19 is a device and temp2.s19 a directory: both missing.
    want = LEAD_IN + b"P" + LEAD_IN + b"\xa5\x12\x34\x00P" + LEAD_IN + b"Z"
    if run.ports[1] != want or run.out != b"vectors.s19 sent...\r\n" or run.status != 0:
        return [f"line {run.ports[1].hex(' ')}, out {run.out!r}, status {run.status}"]
    return []


def arguments_told(run, files):
    # The run goes on as without them, and says once that they are ignored.
    want = LEAD_IN + b"\xa5\x12\x34\x00P" + LEAD_IN + b"P" + LEAD_IN + b"Z"
    err = (b"loadusr1: arguments: loadusr1 takes no arguments and ignores them "
           b"(README.txt says what it does)\r\n")
    if run.ports[1] != want or run.status != 0 or run.err != err or (
            run.out != b"temp1.s19 sent...\r\n"):
        return [f"line {run.ports[1].hex(' ')}, status {run.status}, out {run.out!r}, "
                f"err {run.err!r}"]
    return []


def stdout_full(run, files):
    # The line has carried all of it; the lost report line fails the run.
    want = LEAD_IN + b"\xa5\x12\x34\x00P" + LEAD_IN + b"P" + LEAD_IN + b"Z"
    problems = error_line("loadusr1", "standard output", "write failed")(run, files)
    if run.ports[1] != want:
        problems.append(f"line {run.ports[1].hex(' ')}")
    return problems


def stdout_closed(run, files):
    # The console text goes nowhere, and never onto the line.
    want = LEAD_IN + b"P" + LEAD_IN + b"\xa5\x12\x34\x00P" + LEAD_IN + b"P" + LEAD_IN + b"Z"
    if run.ports[1] != want or run.status != 0 or run.err:
        return [f"line {run.ports[1].hex(' ')}, status {run.status}, err {run.err!r}"]
    return []


def not_emptied(run, files):
    # Ended by the bound: no report line, nothing on the line.
    problems = []
    want = b"loadusr1: COM1: the transmitter has not emptied for 5 s\r\n"
    if run.status != 1 or run.out or run.err != want or run.ports[1]:
        problems.append(f"status {run.status}, out {run.out!r}, err {run.err!r}, "
                        f"line {run.ports[1].hex(' ')}")
    # At least the bound from Wine's start; at most 2 s over it from the
    # line's set-up, which no wait of Wine's start is in.
    after = run.after_set_up[1]
    if run.seconds < 5 or after is None or after > 7:
        problems.append(f"ended after {run.seconds:.2f} s, {after} s after the line's set-up: "
                        "not within 5 to 7 s")
    return problems


def unreadable(run, files):
    # Sent as a missing file, but told, and the run fails.
    want = LEAD_IN + b"P" + LEAD_IN + b"\xa5\x12\x34\x00P" + LEAD_IN + b"Z"
    err = re.compile(r"loadusr1: temp1\.s19: cannot open: .+ \(error \d+\)\r\n")
    if (run.status != 1 or run.out != b"vectors.s19 sent...\r\n" or run.ports[1] != want
            or not err.fullmatch(run.err.decode("ascii", "replace"))):
        return [f"status {run.status}, out {run.out!r}, err {run.err!r}, "
                f"line {run.ports[1].hex(' ')}"]
    return []


def make_unreadable(path):
    """A file that is there but that this user cannot open: one with no
    permissions, or for root, who may read those, a write-only sysfs file."""
    if os.geteuid() != 0:
        path.write_text(SMALL_TEMP1)
        path.chmod(0)
        return True
    for candidate in ("/sys/bus/pci/rescan", "/sys/kernel/mm/ksm/run"):
        try:
            open(candidate, "rb").close()
        except PermissionError:
            path.symlink_to(candidate)
            return True
        except OSError:
            pass
    return False


def preloaded(variable):
    """The environment that preloads the library the variable names into
    Wine. LD_PRELOAD splits at spaces: it names the library only, and its
    folder, which may hold one, goes on the search path."""
    library = Path(os.environ[variable])
    return {"LD_PRELOAD": library.name, "LD_LIBRARY_PATH": str(library.parent)}


def write_denied(run, files):
    # Mid-run the port is ours alone: "Access is denied" is the adapter gone.
    problems = error_line("loadusr1", "COM1", "write failed",
                          "the adapter went away: plug it in again and reset the board")(run, files)
    if not run.ports[1].startswith(LEAD_IN):
        problems.append(f"line {run.ports[1][:20].hex(' ')}")
    return problems


# A console event comes while the run is held in the first read of
# vectors.s19, with temp1.s19 and vectors.s19's lead-in put out: 4 KB of
# them written, the rest kept in the capture's buffer.
EVENT_TEMP1 = "".join(f"S113{a:04X}{'00' * 16}00\r\n" for a in range(0, 0x1000, 16))
EVENT_CAPTURE = LEAD_IN + b"".join(
    b"\xa5" + a.to_bytes(2, "big") + b"\x10" + b"\0" * 16 for a in range(0, 0x1000, 16)
) + b"P" + LEAD_IN
EVENTS = {"ctrl-c": 0, "ctrl-break": 1, "close": 2, "sigint": 0}
EVENT_LINE = LEAD_IN + b"\xa5\x12\x34\x00P" + LEAD_IN  # on a port, of SMALL_TEMP1
# What Ctrl-C and Ctrl-Break add on standard error; a closed window, nothing.
INTERRUPTED = b"loadusr1: interrupted: reset the board before the next run\r\n"


def ended_by_event(run, files):
    """The handler wrote out what the capture kept, or threw away what the
    port still held, and the run ended as the system's own handler ends a
    program that has none."""
    problems = []
    if run.ports:
        # What the port had not sent is thrown away, and the port closed.
        if run.ports[1] != EVENT_LINE or 1 not in run.dropped:
            problems.append(f"line {run.ports[1].hex(' ')}, "
                            f"{'' if 1 in run.dropped else 'not '}thrown away")
        return problems + event_status_problems(run)
    got = (files / "capture.bin").read_bytes()
    if run.held_in == "write":
        # Held in the write of the first block: the handler waits for it and
        # sends what came after it, each byte once.
        if run.held_at != 0:
            problems.append(f"{run.held_at} bytes written when the event came, not 0")
        if not 4096 <= len(got) < len(EVENT_CAPTURE) or got != EVENT_CAPTURE[:len(got)]:
            problems.append(f"capture of {len(got)} bytes, not the first 4096 or more of "
                            f"{len(EVENT_CAPTURE)} once each")
        return problems + event_status_problems(run)
    if run.held_at != 4096:
        problems.append(f"{run.held_at} bytes written when the event came, not 4096")
    if got != EVENT_CAPTURE:
        problems.append(f"capture of {len(got)} bytes, not the {len(EVENT_CAPTURE)} put out")
    return problems + event_status_problems(run)


def event_status_problems(run):
    problems = []
    err = b"" if run.how == "close" else INTERRUPTED
    if run.out or run.err != err:
        problems.append(f"out {run.out!r}, err {run.err!r}, not {err!r}")
    # Windows' own handler ends a program with STATUS_CONTROL_C_EXIT (Wine's
    # with 0); Wine hands Linux the low byte of a status.
    want = f"{int(STATUS_CONTROL_C_EXIT, 16) & 0xFF:08X}" if run.how == "sigint" \
        else STATUS_CONTROL_C_EXIT
    if run.event_status != want:
        problems.append(f"ended with {run.event_status}, not {want}")
    return problems


def event_run(prefix, windows_dir, exe, cwd, how, on_port, held_in="read"):
    """Runs exe held in a read of vectors.s19 (held_in "read") or in the
    first write to the capture ("write"), then gives it the event: through
    console_event.exe, as the system does, or for sigint as Wine gives a
    Ctrl-C typed in its terminal. The run's event_status is the program's
    exit status."""
    helper = windows_dir / "tests" / "console_event.exe"
    event = str(EVENTS[how])
    mark = cwd / "held"
    if held_in == "write":
        env = dict(preloaded("FAIL_WRITE_LIBRARY"), HOLD_WRITE_FILE=str(cwd / "capture.bin"),
                   HOLD_WRITE_MARK=str(mark), HOLD_WRITE_MS=str(WRITE_HOLD_MS))
    else:
        env = dict(preloaded("FAIL_READ_LIBRARY"), FAIL_READ_FILE=str(cwd / "vectors.s19"),
                   FAIL_READ_AT="1", FAIL_READ_HANG=str(mark))
    result = {}
    thread = threading.Thread(target=lambda: result.update(
        run=prefix.run(exe, cwd, ports=(1,) if on_port else (), packet=(1,), env=env)))
    thread.start()
    deadline = time.monotonic() + RUN_TIMEOUT
    while not mark.exists() and thread.is_alive() and time.monotonic() < deadline:
        time.sleep(0.01)
    held_at = None if on_port else (cwd / "capture.bin").stat().st_size
    if how == "sigint":
        os.kill(prefix.started[-1], signal.SIGINT)
    else:
        given = prefix.run(helper, cwd, ports=(), links=False, args=[exe.name, event])
    thread.join(RUN_TIMEOUT)
    run = result["run"]
    run.held_at = held_at
    run.held_in = held_in
    run.how = how
    run.event_status = f"{run.status:08X}" if how == "sigint" else given.out.decode().strip()
    return run


# Runs of console_busy.exe, each given one of the events at a moment of its
# loop: enough that the loader's lock is held at some of them (the old
# handler hung in about half).
BUSY_RUNS = 12
BUSY_EVENTS = ("ctrl-c", "ctrl-break", "close")
CLOSE_LIMIT_MS = 5000  # what the system gives a closed window
STATUS_CONTROL_C_EXIT = "C000013A"
WRITE_HOLD_MS = 1000  # the capture's first write held up, within the handler's 2 s


def busy_runs(prefix, windows_dir, exe, cwd):
    """console_busy.exe BUSY_RUNS times, each given an event once its loop
    runs (its first block is in the capture) and a random moment later:
    each run's (event, the helper's line, standard error, capture)."""
    helper = windows_dir / "tests" / "console_event.exe"
    chance = random.Random(39)
    run = Run(0, b"", b"", {}, {}, 0, {}, 0, set(), {})
    run.busy = []
    capture = cwd / "capture.bin"
    for i in range(BUSY_RUNS):
        how = BUSY_EVENTS[i % len(BUSY_EVENTS)]
        capture.write_bytes(b"")
        result = {}
        thread = threading.Thread(
            target=lambda: result.update(run=prefix.run(exe, cwd, ports=())))
        thread.start()
        deadline = time.monotonic() + RUN_TIMEOUT
        while capture.stat().st_size < 4096 and thread.is_alive() \
                and time.monotonic() < deadline:
            time.sleep(0.01)
        busy = prefix.started[-1]
        time.sleep(chance.uniform(0, 0.05))
        given = prefix.run(helper, cwd, ports=(), links=False,
                           args=[exe.name, str(EVENTS[how]), "timed"])
        line = given.out.decode("ascii", "replace").strip()
        if thread.is_alive() and not re.fullmatch(r"[0-9A-F]{8} \d+", line):
            try:
                os.kill(busy, signal.SIGKILL)  # hung: no use waiting
            except ProcessLookupError:
                pass
        thread.join(RUN_TIMEOUT)
        run.busy.append((how, line, result["run"].err, capture.read_bytes()))
    return run


def ended_while_busy(run, files):
    """Every run ended with the system's status for the event within the
    time a closed window gets, said it was interrupted where it should, and
    left a capture of whole counts, each byte once."""
    problems = []
    for how, line, err, got in run.busy:
        status, _, ms = line.partition(" ")
        if status != STATUS_CONTROL_C_EXIT or not ms.isdigit() or int(ms) >= CLOSE_LIMIT_MS:
            problems.append(f"{how}: {line!r}, not {STATUS_CONTROL_C_EXIT} within "
                            f"{CLOSE_LIMIT_MS} ms")
        want_err = b"" if how == "close" else INTERRUPTED.replace(b"loadusr1", b"console_busy")
        if err != want_err:
            problems.append(f"{how}: standard error {err!r}, not {want_err!r}")
        counts = len(got) // 4
        want = b"".join(n.to_bytes(4, "little") for n in range(counts + 1))
        if counts == 0 or got != want[:len(got)]:
            problems.append(f"{how}: a capture of {len(got)} bytes that is not the counts "
                            "from 0, each once")
    return problems


# Folders whose names are not ASCII: in the ANSI code page (1252) and not.
LETTER_FOLDERS = ["Café", "Платы 板"]


def folders_named(run, files):
    """The nothing-to-send line names each folder as it is, in UTF-8."""
    problems = []
    for folder, folder_run in run.folders:
        want = (f"loadall1: nothing to send: no file that loadall1 sends is in {folder} "
                "(it looks for").encode()
        if folder_run.status != 1 or not folder_run.err.startswith(want):
            problems.append(f"{folder}: status {folder_run.status}, err {folder_run.err!r}")
    return problems


MENU_PROMPT = b"Press any key to close this window."


def windows_path(path):
    """The name Wine gives a file of this machine: on Z:."""
    return "Z:" + str(path).replace("/", "\\")


def menu_run(prefix, windows_dir, exe, cwd, interrupted):
    """run_in_folder.exe, as the Explorer menu runs it, with exe beside it:
    in cwd, exe held in its first read of vectors.s19 and given Ctrl-C
    there (interrupted), or in a folder deeper than Windows runs a
    program in."""
    bin_dir = cwd / "bin"
    bin_dir.mkdir()
    shutil.copy(windows_dir / "packaging" / "windows" / "run_in_folder.exe", bin_dir)
    shutil.copy(exe, bin_dir)
    folder = cwd if interrupted else cwd.joinpath(*DEEP_FOLDER)
    folder.mkdir(parents=True, exist_ok=True)
    mark = cwd / "held"
    env = dict(preloaded("FAIL_READ_LIBRARY"), FAIL_READ_FILE=str(cwd / "vectors.s19"),
               FAIL_READ_AT="1", FAIL_READ_HANG=str(mark)) if interrupted else None
    args = [exe.stem, windows_path(folder)]
    result = {}
    thread = threading.Thread(target=lambda: result.update(
        run=prefix.run(bin_dir / "run_in_folder.exe", cwd, ports=(), args=args, env=env,
                       key_after=MENU_PROMPT)))
    thread.start()
    if interrupted:
        deadline = time.monotonic() + RUN_TIMEOUT
        while not mark.exists() and thread.is_alive() and time.monotonic() < deadline:
            time.sleep(0.01)
        prefix.run(windows_dir / "tests" / "console_event.exe", cwd, ports=(), links=False,
                   args=[exe.name, str(EVENTS["ctrl-c"])])
    thread.join(RUN_TIMEOUT)
    run = result["run"]
    run.folder = windows_path(folder)
    return run


def menu_interrupted(run, files):
    """The window says the program was interrupted, in words, and waits."""
    want = (f"loadusr1 in {run.folder}\r\n\r\n\r\n".encode()
            + b"loadusr1 was interrupted: reset the board before the next run.\r\n\r\n"
            + MENU_PROMPT + b"\r\n")
    problems = []
    if run.out != want or run.err != INTERRUPTED or run.status != 0x3A or not run.waited:
        problems.append(f"status {run.status}, out {run.out!r}, err {run.err!r}, "
                        f"{'' if run.waited else 'not '}waiting for a key")
    return problems


def menu_too_deep(run, files):
    """A folder too deep to run a program in: said so, status 1, and the
    window waits."""
    want = (f"loadall1: the folder {run.folder} is too deep ({len(run.folder)} characters; "
            "Windows runs a program in a folder of at most 258): move the board's files to a "
            "folder with a shorter path\r\n\r\n").encode() + MENU_PROMPT + b"\r\n"
    problems = []
    if run.out != want or run.err or run.status != 1 or not run.waited:
        problems.append(f"status {run.status}, out {run.out!r}, err {run.err!r}, "
                        f"{'' if run.waited else 'not '}waiting for a key")
    return problems


# Windows of other languages, whose console shows another code page than
# the ANSI one (ru: ANSI 1251, OEM 866; fr: 1252, 850): the locale, the
# program and what stands for its port, and the letters its message must
# hold.
CODE_PAGE_CASES = [
    ("ru_RU", "loadall1", 1, None, "[А-Яа-я]"),
    ("fr_FR", "loadusr2", 2, "dir", "[àâçéèêëîïôûùü]"),
]


def code_pages_run(prefix, windows_dir, exe, cwd):
    """Each of CODE_PAGE_CASES once with standard error a file and once on a
    console, and linemon.exe in Russian; None where this machine cannot make
    the locales."""
    locales = cwd / "locales"
    locales.mkdir()
    run = Run(0, b"", b"", {}, {}, 0, {}, 0, set(), {})
    run.cases = []
    for locale, program, port, target, letters in CODE_PAGE_CASES:
        made = subprocess.run(["localedef", "-i", locale, "-f", "UTF-8",
                               str(locales / f"{locale}.UTF-8")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if made.returncode != 0:
            return None
        env = {"LANG": f"{locale}.UTF-8", "LC_ALL": f"{locale}.UTF-8", "LOCPATH": str(locales)}
        targets = {port: None if target is None else cwd / target}
        exe = windows_dir / "tick0" / f"{program}.exe"
        run.cases.append((program, port, letters, prefix.run(exe, cwd, targets=targets, env=env),
                          prefix.run(exe, cwd, targets=targets, env=env, console=True)))
    # linemon.exe: a report and a message that name a folder in Russian.
    env = {"LANG": "ru_RU.UTF-8", "LC_ALL": "ru_RU.UTF-8", "LOCPATH": str(locales)}
    (cwd / "Проба").mkdir()
    (cwd / "Проба" / "temp1.s19").write_text(SMALL_TEMP1, newline="")
    run.linemon = []
    for args, want in LINEMON_IN_RUSSIAN:
        run.linemon.append((args, want, prefix.run(windows_dir / "linemon.exe", cwd, ports=(),
                                                  env=env, args=args),
                            prefix.run(windows_dir / "linemon.exe", cwd, ports=(), env=env,
                                       args=args, console=True)))
    return run


# linemon.exe's arguments, and the line it must write (standard output for
# the report, error for the message), with its status.
LINEMON_IN_RUSSIAN = [
    (["check", "Проба/temp1.s19"], ("Проба/temp1.s19: 1 frame, 0 data bytes", 0)),
    (["check", "--as", "loadall1", "Нет"], ("linemon: Нет: not a directory", 2)),
]


def shown_on(run):
    """What a terminal shows of the run, its escape sequences and line wraps
    aside."""
    shown = run.out.decode("utf-8", "replace")
    # The console may move the cursor over blanks instead of writing them.
    shown = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), shown)
    shown = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shown)
    return shown.replace("\r", "").replace("\n", "")


def in_code_pages(run, files):
    """The system's message in the language of Windows, in UTF-8 to a file,
    and shown on the console as the same letters, not in the code page of
    another; the same for a file name of linemon.exe's command line."""
    problems = []
    for program, port, letters, in_file, on_console in run.cases:
        err = in_file.err.decode("utf-8", "replace")
        prefix = f"{program}: COM{port}: cannot open serial device: "
        reason = err[len(prefix):].split(" (error ")[0]
        if not err.startswith(prefix) or not re.search(letters, reason) or "\ufffd" in err:
            problems.append(f"{program}: standard error {in_file.err!r}: not UTF-8 with {letters}")
        if reason not in shown_on(on_console):
            problems.append(f"{program}: the console shows {shown_on(on_console)!r}, "
                            f"not {reason!r}")
        if in_file.status != 1 or on_console.status != 1:
            problems.append(f"{program}: exit status {in_file.status}, and "
                            f"{on_console.status} on the console")
    for args, (line, status), in_file, on_console in run.linemon:
        written = (in_file.out if status == 0 else in_file.err).decode("utf-8", "replace")
        if not written.startswith(line) or in_file.status != status:
            problems.append(f"linemon.exe {' '.join(args)}: status {in_file.status}, out "
                            f"{in_file.out!r}, err {in_file.err!r}, not {line!r} in UTF-8")
        if line not in shown_on(on_console):
            problems.append(f"linemon.exe {' '.join(args)}: the console shows "
                            f"{shown_on(on_console)!r}, not {line!r}")
    return problems


def deep_folder(run, files):
    # Named as it is called, though its path is longer than MAX_PATH.
    return error_line("loadall1", "COM1", "cannot open serial device",
                      "Device Manager lists the COM ports; this build opens COM1")(run, files)


DEEP_FOLDER = ["s19load folder of a long name " * 2] * 5  # some 300 characters
STDOUT = {"stdout closed": "closed", "stdout full": "/dev/full"}
SMALL_TEMP1 = "S1031234B6\r\n"
ROWS = [
    ("missing-port", "tick0/loadall1", {}, {1: None}, None,
     error_line("loadall1", "COM1", "cannot open serial device",
                "Device Manager lists the COM ports; this build opens COM1")),
    ("port-is-a-directory", "tick0/loadusr2", {}, {2: "dir"}, None,
     error_line("loadusr2", "COM2", "cannot open serial device")),
    ("hang-up", "tick0/loadusr1", {"temp1.s19": BIG_TEMP1}, {}, 100, hung_up),
    ("capture-file", "capture/loadusr1", {"temp1.s19": SMALL_TEMP1, "capture.bin": "old"},
     None, None, capture_check),
    ("capture-paced", "capture_paced/loadusr1", {"temp1.s19": PACED_TEMP1, "capture.bin": ""},
     "watch capture.bin", None, paced_capture),
    ("capture-is-an-input", "capture/loadusr1", {"temp1.s19": SMALL_TEMP1},
     "capture.bin -> temp1.s19", None, capture_is_input),
    ("capture-missing", "capture/loadusr1", {"temp1.s19": SMALL_TEMP1}, None, None,
     not_created),
    ("inputs-not-regular", "tick0/loadusr1", {"vectors.s19": SMALL_TEMP1}, "not regular", None,
     not_regular),
    ("stdout-closed", "tick0/loadall1", {"temp1.s19": SMALL_TEMP1}, "stdout closed", None,
     stdout_closed),
    ("stdout-full", "tick0/loadusr1", {"temp1.s19": SMALL_TEMP1}, "stdout full", None,
     stdout_full),
    ("arguments", "tick0/loadusr1", {"temp1.s19": SMALL_TEMP1}, "arguments", None,
     arguments_told),
    ("argument-one", "tick0/loadusr1", {"temp1.s19": SMALL_TEMP1}, "argument", None,
     arguments_told),
    ("port-takes-nothing", "tick0/loadusr1", {"temp1.s19": SMALL_TEMP1}, "stopped", None,
     not_emptied),
    ("input-unreadable", "tick0/loadusr1", {"vectors.s19": SMALL_TEMP1}, "unreadable", None,
     unreadable),
    ("write-denied", "tick0/loadusr1", {"temp1.s19": BIG_TEMP1}, "write denied", None,
     write_denied),
    *((f"event-{how}", "capture/loadusr1",
       {"temp1.s19": EVENT_TEMP1, "vectors.s19": SMALL_TEMP1, "capture.bin": ""},
       f"event {how}", None, ended_by_event) for how in EVENTS),
    ("event-ctrl-c-port", "tick0/loadusr1", {"temp1.s19": SMALL_TEMP1, "vectors.s19": SMALL_TEMP1},
     "event ctrl-c port", None, ended_by_event),
    ("event-ctrl-c-in-write", "capture/loadusr1",
     {"temp1.s19": EVENT_TEMP1, "vectors.s19": SMALL_TEMP1, "capture.bin": ""},
     "event ctrl-c write", None, ended_by_event),
    ("events-while-busy", "tests/console_busy", {"temp1.s19": SMALL_TEMP1}, "events busy", None,
     ended_while_busy),
    ("menu-interrupted", "capture/loadusr1",
     {"temp1.s19": EVENT_TEMP1, "vectors.s19": SMALL_TEMP1, "capture.bin": ""},
     "menu interrupted", None, menu_interrupted),
    ("menu-deep-folder", "tick0/loadall1", {}, "menu deep folder", None, menu_too_deep),
    ("nothing-to-send-letters", "tick0/loadall1", {}, "letters", None, folders_named),
    ("code-pages", "tick0/loadall1", {}, "code pages", None, in_code_pages),
    ("deep-folder", "tick0/loadall1", {}, "deep folder", None, deep_folder),
]


# Rows that this machine may be unable to set up: each is a test of its own,
# which is skipped then, so that the skip shows.
OWN_TEST = {"input-unreadable", "code-pages"}
SKIPPED = 77


def run_faults(windows_dir, names=None):
    """Runs the rows named, or all but OWN_TEST. Status 1 when a row failed,
    SKIPPED when none failed but one could not be set up."""
    windows_dir = Path(windows_dir).resolve()
    rows = [r for r in ROWS if (r[0] in names if names else r[0] not in OWN_TEST)]
    if names and len(rows) != len(names):
        sys.exit(f"no such row among {', '.join(r[0] for r in ROWS)}")
    failures = []
    skipped = False
    with scratch() as tmp:
        with Prefix(tmp) as prefix:
            for name, exe, files, setup, hang_up_after, check in rows:
                cwd = Path(tmp) / name
                cwd.mkdir()
                for f, text in files.items():
                    (cwd / f).write_text(text, newline="")
                (cwd / "dir").mkdir()
                targets = {}
                watcher = None
                if setup == "not regular":
                    (cwd / "temp1.s19").symlink_to("/dev/null")
                    (cwd / "temp2.s19").mkdir()
                elif setup == "unreadable" and not make_unreadable(cwd / "temp1.s19"):
                    print(f"{name}: skipped: no file here that this user cannot read")
                    skipped = True
                    continue
                elif isinstance(setup, str) and setup.startswith("watch "):
                    watcher = SizeWatcher(cwd / setup.split(" ", 1)[1])
                elif isinstance(setup, dict):
                    targets = {n: None if t is None else cwd / t for n, t in setup.items()}
                elif isinstance(setup, str) and " -> " in setup:
                    # A hard link to an input file, by another name.
                    link, target = setup.split(" -> ")
                    os.link(cwd / target, cwd / link)
                program = windows_dir / f"{exe}.exe"
                if setup == "deep folder":
                    folder = cwd.joinpath(*DEEP_FOLDER)
                    folder.mkdir(parents=True)
                    program = Path(shutil.copy(program, folder))
                    targets = {1: None}
                if setup == "events busy":
                    run = busy_runs(prefix, windows_dir, program, cwd)
                elif setup == "letters":
                    run = Run(0, b"", b"", {}, {}, 0, {}, 0, set(), {})
                    run.folders = []
                    for folder in (cwd / f for f in LETTER_FOLDERS):
                        folder.mkdir()
                        run.folders.append((windows_path(folder), prefix.run(program, folder)))
                elif isinstance(setup, str) and setup.startswith("menu "):
                    run = menu_run(prefix, windows_dir, program, cwd, setup == "menu interrupted")
                elif isinstance(setup, str) and setup.startswith("event "):
                    how = setup.split(" ")[1]
                    run = event_run(prefix, windows_dir, program, cwd, how,
                                    setup.endswith(" port"),
                                    "write" if setup.endswith(" write") else "read")
                elif setup == "code pages":
                    run = code_pages_run(prefix, windows_dir, program, cwd)
                    if run is None:
                        print(f"{name}: skipped: the ru_RU locale cannot be made here")
                        skipped = True
                        continue
                else:
                    env = None
                    if setup == "write denied":
                        env = dict(preloaded("FAIL_WRITE_LIBRARY"), FAIL_WRITE_AT="100")
                    args = {"arguments": ["--help", "-x"], "argument": ["--help"]}.get(setup, []) \
                        if isinstance(setup, str) else []
                    run = prefix.run(program, cwd, targets=targets, args=args,
                                     hang_up_after=hang_up_after,
                                     stdout=STDOUT.get(setup) if isinstance(setup, str) else None,
                                     stopped=(1,) if setup == "stopped" else (), env=env)
                run.sizes = watcher.stop() if watcher else []
                problems = check(run, cwd)
                print(f"{name}: {'; '.join(problems) or 'ok'} (status {run.status}, {run.err!r})")
                failures += problems
        # After the server has ended: what it wrote in all.
        for problem in server_problems(prefix):
            print(problem)
            failures.append(problem)
    if failures:
        return 1
    return SKIPPED if skipped else 0


def main(argv):
    if argv[:1] == ["template"] and len(argv) == 2:
        return make_template(argv[1])
    if argv[:1] == ["faults"] and len(argv) == 2:
        return run_faults(argv[1])
    if argv[:1] == ["fault"] and len(argv) == 3:
        return run_faults(argv[1], [argv[2]])
    sys.exit(__doc__)


if __name__ == "__main__":
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    sys.exit(main(sys.argv[1:]))
