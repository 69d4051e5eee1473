#!/usr/bin/env python3
"""The Raspberry Pi 3 as it boots Debian's kernel, on QEMU's raspi3b machine:
the package's rule with Debian's own udevd makes the pin header's UART
port 1, and the programs send on both of the SoC's UARTs.

  raspi_rows.py --cache DIR --bin DIR --package DIR --cases DIR fetch|mini_uart|pl011

The kernel and its bcm2837-rpi-3-b.dtb come from the arm64 cache of guest.py;
"fetch" adds the arm64 udev package and the libraries its programs need
(found by their NEEDED entries) to the same cache. The tree's PL011 has the
Bluetooth chip as a child, which takes the port from the tty layer; it is
disabled there, as on a Pi with Bluetooth off.

QEMU's first -serial is the PL011 (ttyAMA0), the second the mini UART
(8250_bcm2835aux, ttyS1 by the tree's aliases; ttyS0, 2 and 3 are empty
slots). One is the console, so each UART under test has a boot of its own:

  mini_uart  console ttyAMA0. Port 1 is ttyS1 by the package's rule;
             loadall1 and loadusr1 send the shared cases exactly on it,
             every gap at least the pause; port 2 linked by hand to the
             console is refused by the programs, and s19load-port refuses it
  pl011      console ttyS1, the header's UART: port 1 is that console, and
             loadall1 is refused; s19load-port refuses it, naming
             cmdline.txt; "s19load-port 1 /dev/ttyAMA0" makes the PL011
             port 1, and the sends are exact there, every gap the pause

Both UARTs of the model report their transmitter empty at once: the gaps
show that a program waits its pause between bytes (by the guest kernel's
trace of its writes), not how a real UART times them.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import guest as qemu_guest
import model_rows
import pacing

CASES = ["all-files", "no-files", "large-files"]
PROGRAMS = ["loadall1", "loadusr1"]
RULE = "61-s19load-ports.rules"
UDEV_RULES = ["50-udev-default.rules", "60-serial.rules"]
DTB = "bcm2837-rpi-3-b.dtb"
LIBS = "/lib/aarch64-linux-gnu"
INTERPRETER = "/lib/ld-linux-aarch64.so.1"
# QEMU 7.2's mini UART puts the low byte of its divisor on the line each
# time the speed is set, once a run at 9600 baud: a quirk of the model, not
# of the chip, accepted at the start of a run on ttyS1 and nowhere else.
DIVISOR_LOW = b"\x58"
TRACE = "/sys/kernel/tracing"
# The trace's timestamps have 1 µs steps: a gap reads up to 1 µs short.
STEP_US = 1

LINKS = (b"#!/bin/sh\nfor n in 1 2; do echo \"$n $(readlink /dev/s19load-port$n)\"; done\n"
         b"for n in 0 1 2 3; do echo \"ttyS$n $(cat /sys/class/tty/ttyS$n/type)\"; done\n")  # fmt: skip


# --- udev for arm64 --------------------------------------------------------


def readelf(path, option):
    got = subprocess.run(["readelf", option, str(path)], capture_output=True, text=True)
    return got.stdout if got.returncode == 0 else ""


def needed(path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf(path, "-d"))


def host_package(library):
    """The Debian package of a library, by this machine's own copy of it
    (another architecture's is the package of the same name)."""
    if library == Path(INTERPRETER).name:
        return "libc6"
    got = subprocess.run(["dpkg", "-S", f"*-linux-gnu/{library}"], capture_output=True, text=True)
    for line in got.stdout.splitlines():
        package, _, path = line.partition(": ")
        if path.endswith(f"-linux-gnu/{library}"):
            return package.split(":")[0]
    qemu_guest.fail(f"no package of this machine holds {library}")


def in_root(root, path):
    """A path of the unpacked packages, its links followed inside root."""
    at = Path(path)
    for _ in range(20):
        full = root / at.relative_to("/")
        if not full.is_symlink():
            return full if full.exists() else None
        target = Path(os.readlink(full))
        at = target if target.is_absolute() else at.parent / target
        at = Path(os.path.normpath(at))
    return None


def find_library(root, library):
    for d in ("/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/lib", "/usr/lib"):
        found = in_root(root, f"{d}/{library}")
        if found:
            return found
    return None


def fetch_udev(cache):
    """cache/udev-arm64: udevadm, its libraries and udev's rules, unpacked
    from the arm64 packages (kept in cache, fetched once)."""
    cache = Path(cache).resolve()
    made = cache / "udev-arm64"
    if (made / "done").exists():
        return made
    options = qemu_guest.apt_options(cache, "arm64")
    if options and not list((cache / "apt-arm64/lists").glob("*Packages*")):
        got = qemu_guest.apt("apt-get", options, "update")
        if got.returncode != 0:
            qemu_guest.fail(f"apt-get update for arm64 failed: {got.stderr.strip()}")
    debs = cache / "udev-debs"
    debs.mkdir(parents=True, exist_ok=True)
    root = Path(tempfile.mkdtemp(dir=cache))
    unpacked = set()

    def unpack(package):
        if package in unpacked:
            return
        unpacked.add(package)
        found = sorted(debs.glob(f"{package}_*.deb"))
        if not found:
            qemu_guest.download(package, debs, options)
            found = sorted(debs.glob(f"{package}_*.deb"))
        if subprocess.run(["dpkg-deb", "-x", str(found[-1]), str(root)]).returncode != 0:
            qemu_guest.fail(f"cannot unpack {found[-1].name}")

    unpack("udev")
    udevadm = in_root(root, "/bin/udevadm")
    libraries = {}
    wanted = needed(udevadm) + [Path(INTERPRETER).name]
    while wanted:
        library = wanted.pop()
        if library in libraries:
            continue
        found = find_library(root, library)
        if not found:
            unpack(host_package(library))
            found = find_library(root, library)
            if not found:
                qemu_guest.fail(f"{library} is not where its package was to put it")
        libraries[library] = found
        wanted += needed(found)
    staged = Path(tempfile.mkdtemp(dir=cache))
    (staged / "lib").mkdir()
    shutil.copyfile(udevadm, staged / "udevadm")
    for library, path in libraries.items():
        shutil.copyfile(path, staged / "lib" / library)
    for rule in UDEV_RULES:
        shutil.copyfile(in_root(root, f"/lib/udev/rules.d/{rule}"), staged / rule)
    (staged / "done").write_text(" ".join(sorted(unpacked)) + "\n")
    shutil.rmtree(root)
    shutil.rmtree(made, ignore_errors=True)
    staged.rename(made)
    return made


# --- the machine -----------------------------------------------------------


class Pi(qemu_guest.Guest):
    """guest.py's guest on raspi3b, with the UART under test (ttyS1, the
    mini UART, or ttyAMA0, the PL011) in a file and the other the console."""

    def __init__(self, cache, work_dir, uart):
        super().__init__(cache, work_dir, arch="arm64")
        self.uart = uart
        self.console_uart = "ttyAMA0" if uart == "ttyS1" else "ttyS1"
        self.ports = {uart: self.work / f"{uart}.bin"}
        self.modules = ["bcm2835_wdt"]  # poweroff ends QEMU through it

    def _command(self, initrd):
        dtb = self.work / DTB
        shutil.copyfile(self.kernel / DTB, dtb)
        subprocess.run(["fdtput", "-t", "s", str(dtb), "/soc/serial@7e201000/bluetooth",
                        "status", "disabled"], check=True)  # fmt: skip
        uart = f"file,id=uart,path={self.ports[self.uart]}"
        pl011, mini = ("console", "uart") if self.uart == "ttyS1" else ("uart", "console")
        return [
            qemu_guest.ARCHES["arm64"]["qemu"],
            "-machine", "raspi3b",
            "-m", "1G",
            "-accel", "tcg",
            "-nodefaults",
            "-no-user-config",
            "-display", "none",
            "-no-reboot",
            "-kernel", str(qemu_guest.kernel_image(self.kernel)),
            "-dtb", str(dtb),
            "-initrd", str(initrd),
            "-append", f"console={self.console_uart} loglevel=1 panic=-1 rdinit=/init",
            "-chardev", "stdio,id=console,signal=off",
            "-chardev", uart,
            "-serial", f"chardev:{pl011}",
            "-serial", f"chardev:{mini}",
            "-monitor", f"unix:{self.work / 'monitor.sock'},server=on,wait=off",
        ]  # fmt: skip


START = rf"""
mkdir -p /etc/udev/rules.d /var/run /run/lock
: > /var/run/utmp
cp /package/{RULE} /lib/udev/rules.d/{RULE}
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=30
"""

SENDS = (
    f"mount -t tracefs none {TRACE}\n"
    f"echo 4096 > {TRACE}/buffer_size_kb\n"
    f"echo 'count == 1 && fd > 2' > {TRACE}/events/syscalls/sys_enter_write/filter\n"
    f"echo 1 > {TRACE}/events/syscalls/sys_enter_write/enable\n"
    + "".join(f"cd /cases/{case} && run {program}.{case} /bin/{program}\n"
              for case in CASES for program in PROGRAMS)
    + f"echo 0 > {TRACE}/events/syscalls/sys_enter_write/enable\n"
    f"run trace cat {TRACE}/trace\n"
)  # fmt: skip

SCRIPTS = {
    "mini_uart": START
    + "run links links\n"
    + "run listing /usr/bin/s19load-port\n"
    + SENDS
    + "run console.assign /usr/bin/s19load-port 2 /dev/ttyAMA0\n"
    + "ln -s ttyAMA0 /dev/s19load-port2\n"
    + "cd /cases/all-files && run console.send /bin/loadall2\n",
    "pl011": START
    + "run links links\n"
    + "cd /cases/all-files && run console.send /bin/loadall1\n"
    + "run console.assign /usr/bin/s19load-port 1 /dev/ttyS1\n"
    + "run assign /usr/bin/s19load-port 1 /dev/ttyAMA0\n"
    + "run assigned links\n"
    + SENDS,
}


def boot(args, name):
    work = tempfile.TemporaryDirectory(prefix="qemu-raspi-")
    udev = Path(args.cache) / "udev-arm64"
    if not (udev / "done").exists():
        sys.exit("raspi_rows.py: no udev in the cache: the fetch row runs first")
    guest = Pi(args.cache, work.name, "ttyS1" if name == "mini_uart" else "ttyAMA0")
    for program in PROGRAMS + ["loadall2"]:
        guest.add(f"/bin/{program}", Path(args.bin) / program)
    guest.add("/usr/bin/s19load-port", Path(args.bin) / "s19load-port")
    # Debian's dynamically linked udevadm, which is the daemon by this name.
    udevadm = (udev / "udevadm").read_bytes()
    guest.files += [("/bin/udevadm", udevadm, 0o755), ("/lib/systemd/systemd-udevd", udevadm, 0o755)]
    for library in sorted((udev / "lib").iterdir()):
        at = INTERPRETER if library.name == Path(INTERPRETER).name else f"{LIBS}/{library.name}"
        guest.files.append((at, library.read_bytes(), 0o755))
    for rule in UDEV_RULES:
        guest.add(f"/lib/udev/rules.d/{rule}", udev / rule, 0o644)
    guest.add(f"/package/{RULE}", Path(args.package) / RULE, 0o644)
    guest.add("/bin/links", LINKS)
    for case in CASES:
        files = Path(args.cases) / case / "files"
        for f in sorted(files.iterdir()) if files.is_dir() else []:
            guest.add(f"/cases/{case}/{f.name}", f, 0o644)
        guest.add(f"/cases/{case}/.keep", b"", 0o644)
    result = guest.boot(SCRIPTS[name])
    work.cleanup()
    return guest, result


# --- judging -----------------------------------------------------------------


class Judge:
    def __init__(self, args, guest, result):
        self.args = args
        self.guest = guest
        self.result = result
        self.problems = list(result.problems)

    def run(self, name):
        run = self.result.runs.get(name)
        if run is None or run.status is None:
            self.problems.append(f"{name}: no result from the guest")
            return None
        return run

    def expect(self, name, status, stdout=None, says=None, line=b""):
        """Status, standard output, one line on standard error that says
        says (or none), and what the UART under test got."""
        run = self.run(name)
        if not run:
            return
        if run.status != status:
            self.problems.append(f"{name}: exit status {run.status}, want {status}\n"
                                 f"  {run.stdout!r}\n  {run.stderr!r}")  # fmt: skip
        if stdout is not None and run.stdout != stdout.encode():
            self.problems.append(f"{name}: printed {run.stdout!r}, want {stdout.encode()!r}")
        err = run.stderr.decode(errors="replace")
        if says is not None and (err.count("\n") != 1 or says not in err):
            self.problems.append(f"{name}: standard error {err!r}, want one line with {says!r}")
        got = run.line.get(self.guest.uart, b"")
        if line is not None and got != line:
            self.problems.append(f"{name}: {len(got)} bytes on {self.guest.uart}: {got[:16].hex(' ')}")

    def sends(self):
        """Each program and case: status, console, standard error and the
        bytes exactly; one traced write a byte, each at least the pause
        after the one before."""
        writes = self.traced_writes()
        for program in PROGRAMS:
            pids = writes.get(program, [])
            for i, case in enumerate(CASES):
                name = f"{program}.{case}"
                run = self.run(name)
                if not run:
                    continue
                expect = Path(self.args.cases) / case / "expect"
                line = bytes.fromhex((expect / f"{program}.line").read_text())
                console = (expect / f"{program}.console").read_bytes()
                err_file = expect / f"{program}.err"
                err = err_file.read_bytes() if err_file.is_file() else b""
                err = err.replace(b"@FOLDER@", f"/cases/{case}".encode())
                if run.status != (1 if err else 0) or run.stdout != console or run.stderr != err:
                    self.problems.append(f"{name}: status {run.status}, console {run.stdout!r}, "
                                         f"standard error {run.stderr!r}")  # fmt: skip
                got = run.line.get(self.guest.uart, b"")
                if self.guest.uart == "ttyS1" and got[:1] == DIVISOR_LOW:
                    got = got[1:]
                if got != line:
                    self.problems.append(f"{name}: line\n  got  {got.hex(' ')}\n  want {line.hex(' ')}")
                times = pids[i][1] if i < len(pids) else []
                self.gaps(name, program, times, len(line))

    def gaps(self, name, program, times, count):
        if len(times) != count:
            self.problems.append(f"{name}: {len(times)} writes of a byte traced, want {count}")
            return
        pause = pacing.PACING_TICKS[program.rstrip("12")] * pacing.TICK_S * 1e6
        gaps = [(b - a) * 1e6 for a, b in zip(times, times[1:])]
        if gaps:
            print(f"{name}: {count} bytes, least gap {min(gaps):.0f} µs for a pause of {pause:.0f} µs")
        short = [round(g) for g in gaps if g < pause - STEP_US]
        if short:
            self.problems.append(f"{name}: {len(short)} of {len(gaps)} gaps under the pause of "
                                 f"{pause:.0f} µs: {short[:8]}")  # fmt: skip

    def traced_writes(self):
        """From the trace: for each program, its runs in order as (pid,
        times of its one-byte writes to a port)."""
        run = self.run("trace")
        by_program = {}
        pattern = re.compile(r"^\s*(\S+)-(\d+)\s+\[\d+\].*?\s(\d+\.\d+): sys_write\(")
        for line in run.stdout.decode(errors="replace").splitlines() if run else []:
            m = pattern.match(line)
            if not m or m.group(1) not in PROGRAMS:
                continue
            runs = by_program.setdefault(m.group(1), [])
            if not runs or runs[-1][0] != m.group(2):
                runs.append((m.group(2), []))
            runs[-1][1].append(float(m.group(3)))
        return by_program

    def finish(self):
        return model_rows.report(self.problems, self.result.console)


CONSOLE_HINT = "cmdline.txt in /boot/firmware"


def row_mini_uart(args):
    guest, result = boot(args, "mini_uart")
    j = Judge(args, guest, result)
    # ttyS0 is an empty slot; the header's mini UART is port 1 by the rule.
    j.expect("links", 0, "1 ttyS1\n2 \nttyS0 0\nttyS1 3\nttyS2 0\nttyS3 0\n")
    j.expect("listing", 0, line=None)
    listing = j.run("listing")
    want = ("/dev/ttyS1: port 1\n  driver bcm2835-aux-uart\n"
            "  the pin header's UART (GPIO 14 and 15: TX pin 8, RX pin 10)\n")  # fmt: skip
    if listing and want not in listing.stdout.decode(errors="replace"):
        j.problems.append(f"listing: no {want!r} in\n{listing.stdout.decode(errors='replace')}")
    j.sends()
    j.expect("console.assign", 1, "", CONSOLE_HINT)
    j.expect("console.send", 1, "", "system console (ttyAMA0)")
    return j.finish()


def row_pl011(args):
    guest, result = boot(args, "pl011")
    j = Judge(args, guest, result)
    # The header's UART is port 1, and is the console here, as on a Pi whose
    # cmdline.txt names it.
    j.expect("links", 0, "1 ttyS1\n2 \nttyS0 0\nttyS1 3\nttyS2 0\nttyS3 0\n")
    j.expect("console.send", 1, "", "system console (ttyS1)")
    j.expect("console.assign", 1, "", CONSOLE_HINT)
    j.expect("assign", 0, says=None, line=b"")
    assign = j.run("assign")
    if assign and b"/dev/s19load-port1 is now /dev/ttyAMA0: driver uart-pl011" not in assign.stdout:
        j.problems.append(f"assign: {assign.stdout!r}")
    j.expect("assigned", 0, "1 ttyAMA0\n2 \nttyS0 0\nttyS1 3\nttyS2 0\nttyS3 0\n")
    j.sends()
    return j.finish()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True, help="the arm64 kernel cache of guest.py")
    parser.add_argument("--bin", help="the Pi guest's builds of the programs and s19load-port")
    parser.add_argument("--package", help="the package's rule")
    parser.add_argument("--cases", help="the shared table of cases")
    parser.add_argument("row", choices=["fetch", "mini_uart", "pl011"])
    args = parser.parse_args()
    if args.row == "fetch":
        print(f"udev: {fetch_udev(args.cache)}")
        return 0
    if not shutil.which("fdtput"):
        qemu_guest.skip("no fdtput (device-tree-compiler) to edit the Pi's device tree")
    return {"mini_uart": row_mini_uart, "pl011": row_pl011}[args.row](args)


if __name__ == "__main__":
    sys.exit(main())
