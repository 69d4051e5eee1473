#!/usr/bin/env python3
"""The programs on model USB serial chips in a Linux guest under QEMU.

  model_rows.py --cache DIR --bin DIR --model PATH --cases DIR [--chip CHIP] ROW...
  model_rows.py --figures [--boots N] ... PROGRAM...

The guest's own driver for the chip (ftdi_sio for the default, ft232)
binds to usb_model (a FunctionFS gadget on dummy_hcd, see models/), which
keeps its wire's time and logs how long the wire was idle before each byte. The programs are the guest builds of rows.py,
port 2 on /dev/ttyUSB0. Each program runs on one case in one boot; the row
passes when its exit status, console and bytes are exact, the line was set to
9600 8N1, and no byte came before the one ahead of it had left the wire and
the pacing pause had passed. Only that lower bound is checked: the guest's
clock jitters under TCG, so idle times run long now and then, and a slow run
is not a fault. Jitter cannot make a sender that waits look early: on the
guest's one CPU the model times each byte before the sender can learn that
the adapter has taken it (see set_priority in models/usb_model.cpp).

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
to 7 s.

--figures also takes status-PROGRAM: the same bytes and pause from
status_sender, which trusts the line status (see status_sender.cpp).

--figures prints, for each program, the gaps between bytes counted, the pause
and the idle time between bytes (minimum and median) in microseconds, over
--boots boots, for the bench.
"""
import argparse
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


def stall_row(args):
    """A chip that stops taking bytes: the program gives up on it in time."""
    program = STALL_PROGRAM
    result, opens, problems = boot(args, program_runs([program]), 1, f"--take {STALL_TAKEN}")
    run = result.runs.get(program)
    if not problems and run:
        expect = Path(args.cases) / CASE / "expect"
        want_line = bytes.fromhex((expect / f"{program}.line").read_text())
        got = bytes(value for value, _, _ in opens[0])
        if got != want_line[:STALL_TAKEN]:
            problems.append(f"{program}: the model took {got.hex(' ')}, "
                            f"want {want_line[:STALL_TAKEN].hex(' ')}")  # fmt: skip
        if run.status != 1:
            problems.append(f"{program}: exit status {run.status}, want 1")
        if run.stdout:
            problems.append(f"{program}: console {run.stdout!r}, want no report line")
        if run.stderr != STALL_MESSAGE:
            problems.append(f"{program}: standard error {run.stderr!r}, want {STALL_MESSAGE!r}")
        low, high = STALL_SECONDS
        if not low <= run.seconds <= high:
            problems.append(f"{program}: ended after {run.seconds:.2f} s, want {low} to {high} s")
    for p in problems:
        print(p)
    return 1 if problems else 0


def rows(args):
    if any(r.startswith(STATUS) for r in args.rows):
        sys.exit("model_rows.py: status-PROGRAM is for --figures")
    if "stall" in args.rows:
        if len(args.rows) > 1:
            sys.exit("model_rows.py: the row stall boots alone")
        return stall_row(args)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True, help="the kernel cache of guest.py")
    parser.add_argument("--bin", required=True, help="the guest builds of the programs")
    parser.add_argument("--model", required=True, help="the guest build of usb_model")
    parser.add_argument("--chip", default="ft232", choices=sorted(CHIPS), help="the model's chip")
    parser.add_argument("--cases", required=True, help="the shared table of cases")
    parser.add_argument("--figures", action="store_true", help="print idle times, judge nothing")
    parser.add_argument("--boots", type=int, default=1, help="boots whose gaps --figures pools")
    choices = PROGRAMS + ["wire", "stall"] + [STATUS + p for p in PROGRAMS]
    parser.add_argument("rows", nargs="+", choices=choices)
    args = parser.parse_args()
    return figures(args) if args.figures else rows(args)


if __name__ == "__main__":
    sys.exit(main())
