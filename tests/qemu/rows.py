#!/usr/bin/env python3
"""The programs in a Linux guest under QEMU, on the kernel's 8250 and ftdi_sio.

  rows.py --cache DIR --bin DIR --cases DIR [--arch arm64] ROW

Each row is one boot (see guest.py). The guest's programs are static builds
whose port 1 is /dev/ttyS1 (QEMU's UART) and port 2 /dev/ttyUSB0 (QEMU's FTDI
chip); --bin holds them under their own names. Cases come from the shared
table (run_cases.py says how it is laid out). QEMU's devices keep no line
time, so these rows show bytes, completion and errors, not gaps.

With --arch arm64 the guest is the virt board (guest.py): port 1 is its PL011
(/dev/ttyAMA0), port 2 the guest's console (/dev/ttyS0, which the programs
must refuse); the pl011.* rows run there.
"""
import argparse
import sys
import tempfile
from pathlib import Path

import guest as qemu_guest
import model_rows
import pacing

PORTS = {1: "ttyS1", 2: "ttyUSB0"}
ARM64_PORTS = {1: "ttyAMA0", 2: "ttyS0"}
TIOCSERGETLSR = 0x5459  # the line status request, the same number on every Linux
# A full set, no files at all, and a long run.
CASES = ["all-files", "no-files", "large-files"]


def port_of(program):
    return PORTS[int(program[-1])]


class Row:
    def __init__(self, args, usb_serial):
        self.args = args
        self.problems = []
        self.work = tempfile.TemporaryDirectory(prefix="qemu-row-")
        self.guest = qemu_guest.Guest(
            args.cache, self.work.name, usb_serial=usb_serial, arch=args.arch
        )

    def add_program(self, program):
        self.guest.add(f"/bin/{program}", Path(self.args.bin) / program)

    def add_case(self, case):
        files = Path(self.args.cases) / case / "files"
        for f in sorted(files.iterdir()) if files.is_dir() else []:
            self.guest.add(f"/cases/{case}/{f.name}", f, 0o644)
        self.guest.add(f"/cases/{case}/.keep", b"", 0o644)  # a case with no files

    def expected(self, case, program):
        expect = Path(self.args.cases) / case / "expect"
        line = bytes.fromhex((expect / f"{program}.line").read_text())
        return line, (expect / f"{program}.console").read_bytes()

    def expected_error(self, case, program):
        """What the run must say on standard error, run in /cases/CASE (see
        run_cases.py): b"" when nothing."""
        err = Path(self.args.cases) / case / "expect" / f"{program}.err"
        text = err.read_bytes() if err.is_file() else b""
        return text.replace(b"@FOLDER@", f"/cases/{case}".encode())

    def boot(self, script):
        boot = self.guest.boot(script)
        self.problems += boot.problems
        self.boot_result = boot
        return boot

    def run_of(self, name):
        run = self.boot_result.runs.get(name)
        if run is None:
            self.problems.append(f"{name}: no result from the guest")
        return run

    def check(self, name, run, want_status, want_stdout, want_line, port):
        """Compares one run; want_line may be a callable that judges the line."""
        if run.status != want_status:
            self.problems.append(f"{name}: exit status {run.status}, want {want_status}")
        if run.stdout != want_stdout:
            self.problems.append(f"{name}: console\n  got  {run.stdout!r}\n  want {want_stdout!r}")
        got = run.line.get(port, b"")
        if callable(want_line):
            verdict = want_line(got)
            if verdict:
                self.problems.append(f"{name}: line: {verdict}")
        elif got != want_line:
            self.problems.append(
                f"{name}: line\n  got  {got.hex(' ')}\n  want {want_line.hex(' ')}"
            )
        for other, data in run.line.items():
            if other != port and data:
                self.problems.append(f"{name}: {len(data)} bytes on {other}")

    def stderr_line(self, name, run, words):
        """One line on standard error, naming the device, that says words."""
        text = run.stderr.decode(errors="replace")
        if text.count("\n") != 1 or not text.endswith("\n") or words not in text:
            self.problems.append(
                f"{name}: standard error {run.stderr!r}, want one line with {words!r}"
            )

    def finish(self):
        for p in self.problems:
            print(p)
        if self.problems:
            print("--- guest console ---")
            print("\n".join(self.boot_result.console) if hasattr(self, "boot_result") else "")
        self.work.cleanup()
        return 1 if self.problems else 0


def cases_row(args, program):
    """Line and console as the shared table expects, for a few cases."""
    row = Row(args, usb_serial=port_of(program) == "ttyUSB0")
    row.add_program(program)
    script = []
    for case in CASES:
        row.add_case(case)
        script.append(f"cd /cases/{case} && run {case} /bin/{program}")
    row.boot("\n".join(script))
    for case in CASES:
        run = row.run_of(case)
        if run:
            line, console = row.expected(case, program)
            err = row.expected_error(case, program)
            row.check(f"{case} {program}", run, 1 if err else 0, console, line, port_of(program))
            fast = pacing.too_fast(f"{case} {program}", program, run, len(line))
            if fast:
                row.problems.append(fast)
            if run.stderr != err:
                row.problems.append(f"{case} {program}: standard error {run.stderr!r}, "
                                    f"want {err!r}")
    return row.finish()


def in_use_row(args, first, second):
    """A second program on the port fails at once, and a user who does not
    lock cannot write to it either; the first program is not disturbed."""
    port = port_of(first)
    row = Row(args, usb_serial=port == "ttyUSB0")
    row.add_program(first)
    row.add_program(second)
    row.add_case("large-files")
    row.guest.add("/etc/passwd", b"root:x:0:0::/:/bin/sh\nnobody:x:65534:65534::/:/bin/sh\n", 0o644)
    row.guest.add("/etc/group", b"root:x:0:\nnogroup:x:65534:\n", 0o644)
    # The first program holds the port once its first byte is out.
    row.guest.on_mark["sending"] = lambda g: g.wait_line(port, 1)
    row.add_case("all-files")
    row.boot(
        f"chmod 666 /dev/{port}\n"
        "cd /cases/large-files\n"
        f"start first /bin/{first}\n"
        "mark sending\n"
        f"run second /bin/{second}\n"
        f"run other su -s /bin/sh -c 'echo stray > /dev/{port}' nobody\n"
        "finish first\n"
        # A program that neither locks nor takes the port exclusively, and a
        # UUCP lock of a live process, then of one that has ended. The
        # lock's process is root's and the program another user's: a kill
        # that may not signal it (EPERM) is a live process too.
        f"sleep 60 > /dev/{port} &\n"
        "holder=$!\n"
        f"run held /bin/{second}\n"
        "kill $holder\n"
        "mkdir -p /run/lock\n"
        "sleep 60 &\n"
        "locker=$!\n"
        f'printf "%10d\\n" $locker > /run/lock/LCK..{port}\n'
        f"run locked su -s /bin/sh -c /bin/{second} nobody\n"
        "kill $locker\n"
        "wait $locker\n"
        f"cd /cases/all-files && run stale /bin/{second}\n"
    )
    first_run, second_run = row.run_of("first"), row.run_of("second")
    other_run = row.run_of("other")
    for name, words in (("held", "(sleep) has it open"), ("locked", f"/run/lock/LCK..{port} names "
                                                                    "process")):
        run = row.run_of(name)
        if run:
            row.check(name, run, 1, b"", b"", port)
            row.stderr_line(name, run, words)
    stale_run = row.run_of("stale")
    if stale_run:
        line, console = row.expected("all-files", second)
        row.check("stale", stale_run, 0, console, line, port)
    if other_run and (other_run.status == 0 or b"busy" not in other_run.stderr):
        row.problems.append(
            f"a plain write by another user: exit status {other_run.status}, "
            f"standard error {other_run.stderr!r}; want it refused as busy"
        )
    if first_run:
        line, console = row.expected("large-files", first)
        row.check(first, first_run, 0, console, line, port)
    if second_run:
        if second_run.status != 1 or second_run.stdout:
            row.problems.append(
                f"{second}: exit status {second_run.status}, console {second_run.stdout!r}; "
                "want 1 and nothing"
            )
        row.stderr_line(second, second_run, "in use")
    return row.finish()


def unplug_row(args, program):
    """The adapter goes away mid-run: an error, status 1 and no report line."""
    port = port_of(program)
    row = Row(args, usb_serial=True)
    row.add_program(program)
    row.add_case("large-files")
    line, console = row.expected("large-files", program)
    # What the program says before it sends (the missing lead file) stays.
    before = b"".join(l for l in console.splitlines(True) if not l.endswith(b" sent...\r\n"))
    sent_before = 100  # bytes on the line before the unplug

    def unplug(g):
        if g.wait_line(port, sent_before):
            g.unplug()

    row.guest.on_mark["unplug"] = unplug
    row.boot(f"cd /cases/large-files\nstart gone /bin/{program}\nmark unplug\nfinish gone\n")
    run = row.run_of("gone")
    if run:

        def cut_short(got):
            if len(got) < sent_before or len(got) >= len(line):
                return f"{len(got)} of {len(line)} bytes: the unplug was not mid-run"
            if got != line[: len(got)]:
                return f"not the start of the expected bytes: {got.hex(' ')}"
            return None

        row.check(program, run, 1, before, cut_short, port)
        row.stderr_line(program, run, "/dev/ttyUSB0")
        row.stderr_line(program, run, model_rows.GONE)
        if b"no chip answers" in run.stderr:
            row.problems.append(f"{program}: says no chip answers, for an adapter pulled out")
    return row.finish()


def pl011_driver_row(args, program):
    """The PL011 is a serial core UART: sysfs gives it "uartclk" (it reads 0
    until the port is first opened; being there is what counts), and the
    program asks the line status for every byte it sends, as the kernel's
    syscall trace shows."""
    row = Row(args, usb_serial=False)
    row.add_program(program)
    row.add_case("all-files")
    trace = "/sys/kernel/tracing"
    row.boot(
        "dev=$(cat /sys/class/tty/ttyAMA0/dev)\n"
        "run sysfs sh -c 'readlink /sys/class/tty/ttyAMA0/device/driver; "
        "ls /sys/dev/char/'$dev'/uartclk'\n"
        f"mount -t tracefs none {trace}\n"
        f"echo 'cmd == {TIOCSERGETLSR:#x}' > {trace}/events/syscalls/sys_enter_ioctl/filter\n"
        f"echo 1 > {trace}/events/syscalls/sys_enter_ioctl/enable\n"
        f"cd /cases/all-files && run send /bin/{program}\n"
        f"echo 0 > {trace}/events/syscalls/sys_enter_ioctl/enable\n"
        f"run trace cat {trace}/trace\n"
    )
    sysfs, send, traced = row.run_of("sysfs"), row.run_of("send"), row.run_of("trace")
    if sysfs:
        lines = sysfs.stdout.decode(errors="replace").split()
        if sysfs.status != 0 or not lines or not lines[0].endswith("/uart-pl011"):
            row.problems.append(
                f"ttyAMA0 is not amba-pl011's with a uartclk: {sysfs.stdout!r} {sysfs.stderr!r}"
            )
    if send:
        line, console = row.expected("all-files", program)
        row.check(program, send, 0, console, line, "ttyAMA0")
        if traced:
            asked = sum(
                1 for l in traced.stdout.decode(errors="replace").splitlines()
                if f" {program}-" in f" {l.strip()}" and f"cmd: {TIOCSERGETLSR:x}" in l
            )
            if asked < len(line):
                row.problems.append(
                    f"{program} asked the line status {asked} times for {len(line)} bytes"
                )
    return row.finish()


def console_row(args, program):
    """A program whose port is the system console (ttyS0 on the guest) is
    refused before it writes: status 1, one line that names the console,
    and no byte on any line."""
    row = Row(args, usb_serial=False)
    row.add_program(program)
    row.add_case("all-files")
    row.boot(f"cd /cases/all-files && run console /bin/{program}\n")
    run = row.run_of("console")
    if run:
        row.check(program, run, 1, b"", b"", "ttyAMA0")
        row.stderr_line(program, run, "system console (ttyS0)")
    return row.finish()


ROWS = {
    "8250.loadall1": lambda a: cases_row(a, "loadall1"),
    "8250.loadusr1": lambda a: cases_row(a, "loadusr1"),
    "8250.in_use": lambda a: in_use_row(a, "loadall1", "loadusr1"),
    "ftdi.loadall2": lambda a: cases_row(a, "loadall2"),
    "ftdi.loadusr2": lambda a: cases_row(a, "loadusr2"),
    "ftdi.in_use": lambda a: in_use_row(a, "loadall2", "loadusr2"),
    "ftdi.unplug": lambda a: unplug_row(a, "loadall2"),
    "pl011.loadall1": lambda a: cases_row(a, "loadall1"),
    "pl011.loadusr1": lambda a: cases_row(a, "loadusr1"),
    "pl011.in_use": lambda a: in_use_row(a, "loadall1", "loadusr1"),
    "pl011.driver": lambda a: pl011_driver_row(a, "loadusr1"),
    "pl011.console": lambda a: console_row(a, "loadall2"),
}


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True, help="the kernel cache (guest.py kernel)")
    parser.add_argument("--bin", required=True, help="the guest's static programs")
    parser.add_argument("--cases", required=True, help="the shared table of cases")
    parser.add_argument("--arch", default="amd64", choices=sorted(qemu_guest.ARCHES))
    parser.add_argument("row", choices=sorted(ROWS))
    args = parser.parse_args(argv)
    if args.row.startswith("pl011.") != (args.arch == "arm64"):
        parser.error("the pl011.* rows run on --arch arm64, the others on amd64")
    global PORTS
    if args.arch == "arm64":
        PORTS = ARM64_PORTS
    return ROWS[args.row](args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
