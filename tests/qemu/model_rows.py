#!/usr/bin/env python3
"""The programs on model USB serial chips in a Linux guest under QEMU.

  model_rows.py --cache DIR --bin DIR --model PATH --cases DIR [--chip CHIP] ROW...
  model_rows.py ... --chip CHIP --results FILE boot|ROW...
  model_rows.py --figures [--boots N] [--chip CHIP] ... PROGRAM...

The guest's own driver for the chip (ftdi_sio for the default, ft232)
binds to usb_model (a FunctionFS gadget on dummy_hcd, see models/), which
keeps its wire's time and logs how long the wire was idle before each
byte. The programs are the guest builds of rows.py, port 2 on
/dev/ttyUSB0. In the first form each program runs on one case in one boot;
the row passes when its exit status, console and bytes are exact, the line
was set to 9600 8N1, and no byte came before the one ahead of it had left
the wire and the pacing pause had passed. Jitter cannot make a sender that
waits look early: on the guest's one CPU the model times each byte before
the sender can learn that the adapter has taken it (see set_priority in
models/usb_model.cpp). The guest's clock jitters under TCG, so idle times
run long now and then, and longer on a slow or busy machine: how far past
the pause they run is the bench's figure (--figures), not a row's.

The row "wire" checks the model itself: eight bytes written at once (the
shell's printf) must queue behind each other by exactly one character time
each, and eight written one at a time at 300 baud, each after tcdrain (which
the driver ends when the model's status says the wire is empty), must never
come while the wire is busy: at that rate a status that says "empty" too soon
lets a byte in some 30 ms early, far beyond any jitter.

Before each program the port is left at 1200 7E1 (stty), so that a program
that does not set the line itself sends at that rate and fails the row: the
driver hands the chip the port's settings on every open.

The row "stall" has the model take a few bytes and then no more, as a hung
chip: the driver's queue never empties, and the program must give up after
5 s with status 1, one line on standard error and no report line, within 5
to 7 s. The row "stall-last" has it stop before the final byte: the program
waits for that one too before its report lines, and gives up as above.

--figures also takes status-PROGRAM: the same bytes and pause from
status_sender, which trusts the line status (see status_sender.cpp).

--figures prints, for each program, the gaps between bytes counted, the pause
and the idle time between bytes (minimum and median) in microseconds, over
--boots boots, for the bench.
"""
import argparse
import json
import statistics
import sys
import tempfile
from pathlib import Path

import guest as qemu_guest
import pacing

# A few hundred bytes of every record form: long enough for the idle times to
# show, short enough for a boot of seconds.
CASE = "record-forms"
# The pacing pause at the guest builds' tick of 1 µs, in µs.
PAUSE_US = {"loadall": 4096, "loadusr": 592}
LINE_SETTINGS = "9600 8N1"
# What the port is left at before each program, and the command for it.
OTHER_LINE = "stty -F /dev/ttyUSB0 1200 cs7 parenb -parodd"
STALL_PROGRAM = "loadall2"
STALL_TAKEN = 10  # bytes the model takes before it stops
STALL_MESSAGE = b"loadall2: /dev/ttyUSB0: the transmitter has not emptied for 5 s\n"
STALL_SECONDS = (5, 7)
PROGRAMS = ["loadall2", "loadusr2"]
STATUS = "status-"  # status_sender with a program's bytes and pause
# What a gadget of our own needs; dummy_hcd comes last, with a parameter,
# from the script.
GADGET_MODULES = ["configfs", "udc-core", "libcomposite", "usb_f_fs"]
# Each chip of usb_model: its driver's modules, after usb-common and usbcore,
# and the device the driver makes. The programs' port 2 is /dev/ttyUSB0; a
# link of that name leads to any other.
CHIPS = {
    "ft232": (["usbserial", "ftdi_sio"], "ttyUSB0"),
    "ch341": (["usbserial", "ch341"], "ttyUSB0"),
    "cp210x": (["usbserial", "cp210x"], "ttyUSB0"),
    "pl2303": (["usbserial", "pl2303"], "ttyUSB0"),
    "acm": (["cdc-acm"], "ttyACM0"),
}
# A chip whose clock cannot make 9600 exactly comes close: the CH340 makes
# 9615. A UART at the far end takes a few per cent.
BAUD_TOLERANCE = 0.01
MAX_LISTED = 5  # early bytes named in a failure
CHAR_US = 10 / 9600 * 1e6  # a character at 9600 8N1, µs
DRAIN_SETTINGS = "300 8N1"
BURST = b"ABCDEFGH"
DRAINED = b"12345678"
WIRE_RUNS = [
    ("burst", f"sh -c 'printf {BURST.decode()} > /dev/ttyUSB0'"),
    ("drained", f"/bin/usb_model --drain /dev/ttyUSB0 300 {DRAINED.decode()}"),
]

SCRIPT = r"""
insmod /lib/modules/dummy_hcd.ko is_high_speed=0 || say "insmod dummy_hcd failed"
usb_model @CHIP@ @MODEL_ARGS@ /run/model.log &
model=$!
tries=0
until [ -e /dev/@DEVICE@ ] || [ $tries -ge 200 ]; do
    usleep 100000
    tries=$((tries + 1))
done
[ -e /dev/@DEVICE@ ] || say "the model did not bind: no /dev/@DEVICE@"
[ @DEVICE@ = ttyUSB0 ] || ln -s @DEVICE@ /dev/ttyUSB0
cd /cases/@CASE@
@RUNS@
kill $model
wait $model
run log cat /run/model.log
"""


def pause_of(program):
    return PAUSE_US[program.removeprefix(STATUS).rstrip("12")]


def parse_log(text, asks=None):
    """The model's log as one list of bytes per open of the port, each
    (value, idle in µs or None, line settings at the time). asks, a list,
    gets for each open the requests for data the driver sent while the
    port was open, each as (bytes taken before it, request)."""
    opens = []
    settings = None
    for line in text.splitlines():
        words = line.split()
        if words[:1] == ["open"]:
            opens.append([])
            if asks is not None:
                asks.append([])
        elif words[:1] == ["line"]:
            settings = " ".join(words[1:])
        elif words[:1] == ["ask"] and opens and asks is not None:
            asks[-1].append((len(opens[-1]), words[1]))
        elif words[:1] == ["byte"] and len(words) == 4:
            if not opens:
                opens.append([])
                if asks is not None:
                    asks.append([])
            idle = None if words[3] == "-" else float(words[3])
            opens[-1].append((int(words[1], 16), idle, settings))
    return opens


def line_ok(settings, want=LINE_SETTINGS):
    """The settings as the chip has them are want, the speed within
    BAUD_TOLERANCE."""
    if settings is None:
        return False
    got_baud, _, got_format = settings.partition(" ")
    want_baud, _, want_format = want.partition(" ")
    return got_format == want_format and got_baud.isdigit() and (
        abs(int(got_baud) - int(want_baud)) <= BAUD_TOLERANCE * int(want_baud)
    )


def idle_times(sent):
    """Idle times before every byte but the first of a run."""
    return [idle for _, idle, _ in sent[1:] if idle is not None]


def judge(program, sent, want_line):
    """What is wrong with one program's bytes on the model, as sentences."""
    problems = []
    got = bytes(value for value, _, _ in sent)
    if got != want_line:
        problems.append(f"{program}: line\n  got  {got.hex(' ')}\n  want {want_line.hex(' ')}")
    wrong = {s for _, _, s in sent if not line_ok(s)}
    if wrong:
        problems.append(f"{program}: line set to {', '.join(sorted(map(str, wrong)))}, "
                        f"want {LINE_SETTINGS}")  # fmt: skip
    pause = pause_of(program)
    early = [(i, value, idle) for i, (value, idle, _) in enumerate(sent)
             if i > 0 and idle is not None and idle < pause]  # fmt: skip
    if early:
        idles = idle_times(sent)
        listed = "".join(f"\n  byte {i} (0x{value:02X}): idle {idle:.1f} µs"
                         for i, value, idle in early[:MAX_LISTED])  # fmt: skip
        problems.append(
            f"{program}: {len(early)} of {len(sent)} bytes came before the line had been idle "
            f"for the pause of {pause} µs (idle min {min(idles):.1f} µs, "
            f"median {statistics.median(idles):.1f} µs):{listed}"
        )
    return problems


def make_guest(args, work):
    """A guest with the chip's driver, the model and the programs."""
    guest = qemu_guest.Guest(args.cache, work)
    driver, _ = CHIPS[args.chip]
    guest.modules = ["usb-common", "usbcore"] + driver + GADGET_MODULES
    guest.add("/lib/modules/dummy_hcd.ko", guest.kernel / "modules" / "dummy_hcd.ko", 0o644)
    guest.add("/bin/usb_model", args.model)
    for program in PROGRAMS:
        guest.add(f"/bin/{program}", Path(args.bin) / program)
    return guest


def model_script(args, body, model_args=""):
    _, device = CHIPS[args.chip]
    return (SCRIPT.replace("@CASE@", CASE).replace("@RUNS@", body)
            .replace("@CHIP@", args.chip).replace("@DEVICE@", device)
            .replace("@MODEL_ARGS@", model_args))  # fmt: skip


def boot(args, runs, opens_wanted, model_args=""):
    """One boot that runs each command (name, command line) in turn on the
    model; the boot's result and the model's log split by the opens of the
    port that sent bytes."""
    work = tempfile.TemporaryDirectory(prefix="qemu-model-")
    guest = make_guest(args, work.name)
    for name, _ in runs:
        if name.startswith(STATUS):
            guest.add("/bin/status_sender", Path(args.bin) / "status_sender")
            line = (Path(args.cases) / CASE / "expect" / f"{name.removeprefix(STATUS)}.line")
            guest.add(f"/lines/{name}", bytes.fromhex(line.read_text()), 0o644)
    files = Path(args.cases) / CASE / "files"
    for f in sorted(files.iterdir()):
        guest.add(f"/cases/{CASE}/{f.name}", f, 0o644)
    lines = "\n".join(f"run {name} {command}" for name, command in runs)
    result = guest.boot(model_script(args, lines, model_args))
    work.cleanup()
    problems = list(result.problems)
    log = result.runs.get("log")
    if log is None or log.status != 0 or not log.stdout.endswith(b"end\n"):
        problems.append("no log from the model")
        opens = []
    else:
        opens = [sent for sent in parse_log(log.stdout.decode()) if sent]
    for name, _ in runs:
        run = result.runs.get(name)
        if name.startswith("set-") and (run is None or run.status != 0):
            problems.append(f"{name}: {OTHER_LINE} failed")
    if not problems and len(opens) != opens_wanted:
        problems.append(f"the model saw the port opened {len(opens)} times, want {opens_wanted}")
    if problems and result.console:
        problems.append("console:\n  " + "\n  ".join(result.console))
    return result, opens, problems


def command(program):
    if program.startswith(STATUS):
        return f"/bin/status_sender /dev/ttyUSB0 {pause_of(program)} /lines/{program}"
    return f"/bin/{program}"


def program_runs(programs):
    return [run for p in programs for run in ((f"set-{p}", OTHER_LINE), (p, command(p)))]


def judge_wire(opens):
    problems = []
    burst, drained = opens
    if bytes(v for v, _, _ in burst) != BURST:
        problems.append(f"burst: {burst!r}, want the bytes {BURST!r}")
    else:
        for k, (_, idle, _) in enumerate(burst[1:], 1):
            # All came in one packet, so they queue at exactly the wire's pace.
            if idle is None or abs(idle + k * CHAR_US) > 0.2:
                problems.append(f"burst byte {k}: idle {idle} µs, want {-k * CHAR_US:.1f}")
    if bytes(v for v, _, _ in drained) != DRAINED:
        problems.append(f"drained: {drained!r}, want the bytes {DRAINED!r}")
    else:
        for value, idle, _ in drained[1:]:
            if idle < 0:
                problems.append(f"drained byte {chr(value)}: idle {idle} µs: tcdrain ended "
                                "while the model's wire was busy")  # fmt: skip
    for name, sent, want in (("burst", burst, LINE_SETTINGS), ("drained", drained, DRAIN_SETTINGS)):
        got = {s for _, _, s in sent}
        if not all(line_ok(s, want) for s in got):
            problems.append(f"{name}: line set to {', '.join(sorted(map(str, got)))}, want {want}")
    return problems


def stall_row(args, last=False):
    """A chip that stops taking bytes: the program gives up on it in time.
    With last, it stops before the final byte, which must be waited for as
    every other before a report line says the files were sent."""
    program = STALL_PROGRAM
    expect = Path(args.cases) / CASE / "expect"
    want_line = bytes.fromhex((expect / f"{program}.line").read_text())
    taken = len(want_line) - 1 if last else STALL_TAKEN
    result, opens, problems = boot(args, program_runs([program]), 1, f"--take {taken}")
    run = result.runs.get(program)
    if not problems and run:
        got = bytes(value for value, _, _ in opens[0])
        if got != want_line[:taken]:
            problems.append(f"{program}: the model took {got.hex(' ')}, "
                            f"want {want_line[:taken].hex(' ')}")  # fmt: skip
        if run.status != 1:
            problems.append(f"{program}: exit status {run.status}, want 1")
        if run.stdout:
            problems.append(f"{program}: console {run.stdout!r}, want no report line")
        if run.stderr != STALL_MESSAGE:
            problems.append(f"{program}: standard error {run.stderr!r}, want {STALL_MESSAGE!r}")
        low, high = STALL_SECONDS
        if not last and not low <= run.seconds <= high:
            problems.append(f"{program}: ended after {run.seconds:.2f} s, want {low} to {high} s")
    for p in problems:
        print(p)
    return 1 if problems else 0


def rows(args):
    if any(r.startswith(STATUS) for r in args.rows):
        sys.exit("model_rows.py: status-PROGRAM is for --figures")
    for stall in ("stall", "stall-last"):
        if stall in args.rows:
            if len(args.rows) > 1:
                sys.exit(f"model_rows.py: the row {stall} boots alone")
            return stall_row(args, last=stall == "stall-last")
    programs = [r for r in args.rows if r in PROGRAMS]
    runs = program_runs(programs) + (WIRE_RUNS if "wire" in args.rows else [])
    opens_wanted = len(programs) + (len(WIRE_RUNS) if "wire" in args.rows else 0)
    result, opens, problems = boot(args, runs, opens_wanted)
    if not problems:
        if "wire" in args.rows:
            problems += judge_wire(opens[len(programs) :])
        expect = Path(args.cases) / CASE / "expect"
        for program, sent in zip(programs, opens):
            run = result.runs.get(program)
            want_console = (expect / f"{program}.console").read_bytes()
            if run is None or run.status != 0:
                problems.append(f"{program}: exit status {run and run.status}, want 0")
            elif run.stdout != want_console:
                problems.append(f"{program}: console\n  got  {run.stdout!r}\n  want {want_console!r}")
            if run is not None and run.stderr:
                problems.append(f"{program}: standard error: {run.stderr!r}")
            want_line = bytes.fromhex((expect / f"{program}.line").read_text())
            problems += judge(program, sent, want_line)
            fast = run and pacing.too_fast(program, program, run, len(want_line))
            if fast:
                problems.append(fast)
    for p in problems:
        print(p)
    return 1 if problems else 0


def figures(args):
    """The gaps of all boots together: one boot's median moves with what else
    the host runs."""
    programs = [r for r in args.rows if r in PROGRAMS or r.startswith(STATUS)]
    idles = {p: [] for p in programs}
    for _ in range(args.boots):
        _, opens, problems = boot(args, program_runs(programs), len(programs))
        if problems:
            for p in problems:
                print(p, file=sys.stderr)
            return 1
        for program, sent in zip(programs, opens):
            idles[program] += idle_times(sent)
    for program in programs:
        gaps = idles[program]
        print(program, len(gaps), pause_of(program), f"{min(gaps):.1f}",
              f"{statistics.median(gaps):.1f}")  # fmt: skip
    return 0


# --- the rows of one chip --------------------------------------------------
#
# One boot serves every row of a chip but the stall (the model stops taking
# bytes there): "boot" runs it and keeps the results in a file, which the
# other rows judge. Its runs, in order, each opening the port once to send:
# each program on the shared case after stty has left the port at another
# setting; loadusr2 on a small case under the kernel's syscall trace; a
# first program on a long case with a second one and a plain write by
# another user while it holds the port; and a last program during which the
# model unbinds its gadget, as a cable pulled mid-download.
TIOCOUTQ = 0x5411
TIOCSERGETLSR = 0x5459
DRIVER_CASE = "all-files"
DRIVER_PROGRAM = "loadusr2"
LONG_CASE = "large-files"
UNPLUG_PROGRAM = "loadall2"
UNPLUG_AFTER = 100  # bytes the model takes after SIGUSR1 before it unbinds (usb_model.cpp)
# The way out after an adapter pulled out mid-run, whichever call finds it
# gone first (a write, or the count of the driver's queue).
GONE = "(the adapter went away: plug it in again, reset the board, run again)"
NOBODY = b"root:x:0:0::/:/bin/sh\nnobody:x:65534:65534::/:/bin/sh\n"
CHIP_RUNS = [  # (run, program, case): the runs that send, in order
    ("loadall2", "loadall2", CASE),
    ("loadusr2", "loadusr2", CASE),
    ("driver", DRIVER_PROGRAM, DRIVER_CASE),
    ("first", "loadall2", LONG_CASE),
    ("gone", UNPLUG_PROGRAM, LONG_CASE),
]
TRACE = "/sys/kernel/tracing"
CHIP_SCRIPT = f"""
run set-loadall2 {OTHER_LINE}
run loadall2 /bin/loadall2
run set-loadusr2 {OTHER_LINE}
run loadusr2 /bin/loadusr2
mount -t tracefs none {TRACE}
echo 'cmd == {TIOCOUTQ:#x} || cmd == {TIOCSERGETLSR:#x}' > {TRACE}/events/syscalls/sys_enter_ioctl/filter
echo 1 > {TRACE}/events/syscalls/sys_enter_ioctl/enable
cd /cases/{DRIVER_CASE} && run driver /bin/{DRIVER_PROGRAM}
echo 0 > {TRACE}/events/syscalls/sys_enter_ioctl/enable
run trace cat {TRACE}/trace
chmod 666 /dev/ttyUSB0
cd /cases/{LONG_CASE}
start first /bin/loadall2
tries=0
until ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q /dev/@DEVICE@ || [ $tries -ge 500 ]; do
    usleep 10000
    tries=$((tries + 1))
done
usleep 300000
run second /bin/loadusr2
run other su -s /bin/sh -c 'echo stray > /dev/ttyUSB0' nobody
finish first
kill -USR1 $model
run gone /bin/{UNPLUG_PROGRAM}
"""


def chip_boot(args):
    """Runs the chip's shared boot and keeps what the rows need."""
    Path(args.results).unlink(missing_ok=True)
    work = tempfile.TemporaryDirectory(prefix="qemu-model-")
    guest = make_guest(args, work.name)
    for case in {c for _, _, c in CHIP_RUNS}:
        for f in sorted((Path(args.cases) / case / "files").iterdir()):
            guest.add(f"/cases/{case}/{f.name}", f, 0o644)
    guest.add("/etc/passwd", NOBODY, 0o644)
    guest.add("/etc/group", b"root:x:0:\nnogroup:x:65534:\n", 0o644)
    result = guest.boot(model_script(args, CHIP_SCRIPT))
    work.cleanup()
    kept = {
        "problems": result.problems,
        "console": result.console,
        "runs": {
            name: {"status": r.status, "stdout": r.stdout.hex(), "stderr": r.stderr.hex(),
                   "seconds": r.seconds}
            for name, r in result.runs.items()
        },
    }  # fmt: skip
    Path(args.results).write_text(json.dumps(kept))
    problems = list(result.problems)
    log = result.runs.get("log")
    if log is None or log.status != 0 or not log.stdout.endswith(b"end\n"):
        problems.append("no log from the model")
    for p in problems:
        print(p)
    if problems:
        print("--- guest console ---\n" + "\n".join(result.console))
    return 1 if problems else 0


class Kept:
    """What chip_boot kept, for one row: the runs (guest.Run) by name, the
    model's log split by the opens that sent bytes, and the requests for
    data during each."""

    def __init__(self, args):
        path = Path(args.results)
        if not path.exists():
            sys.exit(f"model_rows.py: no {path}: the row boot runs first")
        kept = json.loads(path.read_text())
        self.console = kept["console"]
        self.runs = {}
        for name, r in kept["runs"].items():
            run = qemu_guest.Run()
            run.status, run.seconds = r["status"], r["seconds"]
            run.stdout, run.stderr = bytes.fromhex(r["stdout"]), bytes.fromhex(r["stderr"])
            self.runs[name] = run
        log = self.runs.get("log")
        self.log = log.stdout.decode() if log else ""
        asks = []
        opens = parse_log(self.log, asks)
        self.asks = [a for sent, a in zip(opens, asks) if sent]
        self.opens = [sent for sent in opens if sent]
        self.problems = []
        if len(self.opens) != len(CHIP_RUNS):
            self.problems.append(f"the model saw the port opened to send {len(self.opens)} "
                                 f"times, want {len(CHIP_RUNS)}")  # fmt: skip

    def sent(self, name):
        """The bytes of one run on the model's wire and the requests during it."""
        index = [n for n, _, _ in CHIP_RUNS].index(name)
        if index >= len(self.opens):
            return [], []
        return self.opens[index], self.asks[index]

    def run(self, name):
        run = self.runs.get(name)
        if run is None or run.status is None:
            self.problems.append(f"{name}: no result from the guest")
            return None
        return run

    def finish(self):
        return report(self.problems, self.console)


def expected(args, case, program):
    expect = Path(args.cases) / case / "expect"
    return (bytes.fromhex((expect / f"{program}.line").read_text()),
            (expect / f"{program}.console").read_bytes())  # fmt: skip


def report(problems, console):
    """A row's problems, with the guest's console when there are any; its
    exit status."""
    for p in problems:
        print(p)
    if problems:
        print("--- guest console ---\n" + "\n".join(console))
    return 1 if problems else 0


def judge_paced(args, kept, name):
    """A run that must succeed: status, console, standard error, bytes and
    settings, the least time and every idle gap."""
    program, case = next((p, c) for n, p, c in CHIP_RUNS if n == name)
    run = kept.run(name)
    if run is None:
        return
    want_line, want_console = expected(args, case, program)
    if run.status != 0:
        kept.problems.append(f"{name}: exit status {run.status}, want 0")
    if run.stdout != want_console:
        kept.problems.append(f"{name}: console\n  got  {run.stdout!r}\n  want {want_console!r}")
    if run.stderr:
        kept.problems.append(f"{name}: standard error: {run.stderr!r}")
    sent, _ = kept.sent(name)
    kept.problems.extend(judge(program, sent, want_line))
    fast = pacing.too_fast(name, program, run, len(want_line))
    if fast:
        kept.problems.append(fast)


def row_settings(args, kept):
    """stty left the port at 1200 7E1 before each program (the chip saw it)
    and each program's bytes went at 9600 8N1 all the same."""
    other = "1200 7E1"
    for name in ("loadall2", "loadusr2"):
        stty = kept.run(f"set-{name}")
        if stty and stty.status != 0:
            kept.problems.append(f"set-{name}: {OTHER_LINE} failed: {stty.stderr!r}")
    # The settings in force from the end of one run's bytes to the start of
    # the next's: those then, and each change.
    between, settings, sending = [[]], None, False
    for line in kept.log.splitlines():
        words = line.split()
        if words[:1] in (["line"], ["open"]) and sending:
            between.append([settings])
            sending = False
        if words[:1] == ["line"]:
            settings = " ".join(words[1:])
            between[-1].append(settings)
        elif words[:1] == ["byte"]:
            sending = True
    for name, seen in zip(("loadall2", "loadusr2"), between):
        if not any(line_ok(s, other) for s in seen):
            kept.problems.append(f"{name}: the chip never saw {other} before it (saw {seen}): "
                                 "stty did not reach the chip")  # fmt: skip
        if not seen or not line_ok(seen[-1]):
            kept.problems.append(f"{name}: sent at {seen[-1] if seen else None}, "
                                 f"want {LINE_SETTINGS}")  # fmt: skip


def row_in_use(args, kept):
    first, second, other = kept.run("first"), kept.run("second"), kept.run("other")
    if first:
        judge_paced(args, kept, "first")
    if second:
        text = second.stderr.decode(errors="replace")
        if second.status != 1 or second.stdout or text.count("\n") != 1 or "in use" not in text:
            kept.problems.append(f"second: exit status {second.status}, console {second.stdout!r}, "
                                 f"standard error {second.stderr!r}; want 1, nothing and one "
                                 "line that says the port is in use")  # fmt: skip
    if other and (other.status == 0 or b"busy" not in other.stderr):
        kept.problems.append(f"a plain write by another user: exit status {other.status}, "
                             f"standard error {other.stderr!r}; want it refused as busy")  # fmt: skip


def row_driver(args, kept):
    """The program waited on the driver's queue count, never on the line
    status, and nothing asked the chip for data while it sent."""
    judge_paced(args, kept, "driver")
    traced = kept.run("trace")
    sent, asks = kept.sent("driver")
    if traced:
        calls = {TIOCOUTQ: 0, TIOCSERGETLSR: 0}
        for line in traced.stdout.decode(errors="replace").splitlines():
            if f" {DRIVER_PROGRAM}-" not in f" {line.strip()}":
                continue
            for cmd in calls:
                if f"cmd: {cmd:x}," in line:
                    calls[cmd] += 1
        if calls[TIOCOUTQ] < len(sent):
            kept.problems.append(f"driver: {calls[TIOCOUTQ]} TIOCOUTQ for {len(sent)} bytes, "
                                 "want one at least for each")  # fmt: skip
        if calls[TIOCSERGETLSR]:
            kept.problems.append(f"driver: {calls[TIOCSERGETLSR]} TIOCSERGETLSR, want none")
    during = [req for at, req in asks if 0 < at < len(sent)]
    if during:
        kept.problems.append(f"driver: the chip was asked for data {len(during)} times while "
                             f"the program sent (requests {' '.join(sorted(set(during)))})")  # fmt: skip


def row_unplug(args, kept):
    run = kept.run("gone")
    if run is None:
        return
    want_line, console = expected(args, LONG_CASE, UNPLUG_PROGRAM)
    before = b"".join(l for l in console.splitlines(True) if not l.endswith(b" sent...\r\n"))
    got = bytes(v for v, _, _ in kept.sent("gone")[0])
    if "\nunplug\n" not in kept.log:
        kept.problems.append("gone: the model never unbound its gadget")
    if run.status != 1:
        kept.problems.append(f"gone: exit status {run.status}, want 1")
    if run.stdout != before:
        kept.problems.append(f"gone: console\n  got  {run.stdout!r}\n  want {before!r}")
    text = run.stderr.decode(errors="replace")
    if (text.count("\n") != 1 or not text.endswith("\n") or "/dev/ttyUSB0" not in text
            or GONE not in text or "no chip answers" in text):
        kept.problems.append(f"gone: standard error {run.stderr!r}, want one line naming "
                             f"/dev/ttyUSB0 that says {GONE!r}, not that no chip answers")  # fmt: skip
    if not UNPLUG_AFTER <= len(got) < len(want_line) or got != want_line[: len(got)]:
        kept.problems.append(f"gone: the model took {len(got)} of {len(want_line)} bytes, "
                             f"want the first {UNPLUG_AFTER} or a few more")  # fmt: skip


CHIP_ROWS = {
    "loadall2": lambda a, k: judge_paced(a, k, "loadall2"),
    "loadusr2": lambda a, k: judge_paced(a, k, "loadusr2"),
    "settings": row_settings,
    "in_use": row_in_use,
    "driver": row_driver,
    "unplug": row_unplug,
}


def chip_rows(args):
    if args.rows == ["boot"]:
        return chip_boot(args)
    if args.rows == ["stall"]:
        return stall_row(args)
    kept = Kept(args)
    for row in args.rows:
        CHIP_ROWS[row](args, kept)
    return kept.finish()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True, help="the kernel cache of guest.py")
    parser.add_argument("--bin", required=True, help="the guest builds of the programs")
    parser.add_argument("--model", required=True, help="the guest build of usb_model")
    parser.add_argument("--chip", default="ft232", choices=sorted(CHIPS), help="the model's chip")
    parser.add_argument("--cases", required=True, help="the shared table of cases")
    parser.add_argument("--figures", action="store_true", help="print idle times, judge nothing")
    parser.add_argument("--boots", type=int, default=1, help="boots whose gaps --figures pools")
    parser.add_argument("--results", help="where the row boot keeps its results")
    choices = PROGRAMS + ["wire", "stall", "stall-last", "boot"] + [STATUS + p for p in PROGRAMS]
    parser.add_argument("rows", nargs="+", choices=sorted(set(choices) | set(CHIP_ROWS)))
    args = parser.parse_args()
    if args.figures:
        return figures(args)
    if args.results:
        return chip_rows(args)
    return rows(args)


if __name__ == "__main__":
    sys.exit(main())
