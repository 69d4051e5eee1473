#!/usr/bin/env python3
"""A Linux guest under QEMU, to run programs on the kernel's own serial drivers.

The guest is Debian's kernel (fetched once into a cache by `guest.py kernel
CACHE_DIR`, see fetch_kernel) with an initramfs made per boot: busybox, the
kernel modules asked for, the files added and a shell script. The script runs
as root after /init has mounted /proc, /sys and /dev and loaded the modules;
when it returns the guest ends through isa-debug-exit.

Host side:
    guest = Guest(cache_dir, work_dir, usb_serial=True)
    guest.add("/bin/loadall2", host_path)      # a file of the initramfs (0755)
    guest.add("/case/temp1.s19", b"...", 0o644)  # or its content
    guest.modules += ["configfs", ...]         # insmod'ed in this order
    guest.on_mark["unplug"] = lambda g: g.unplug()
    boot = guest.boot("cd /case; run first loadall2; ...")
    boot.runs["first"].stdout / .stderr / .status / .line["ttyUSB0"]
    boot.runs["first"].seconds                 # from start to end, by the host's clock
    boot.line["ttyS1"]                         # all that port received
    boot.problems                              # a failed or hung boot, a lost run
Each boot lives in work_dir (its own temporary folder), with no fixed TCP port.

Guest devices: ttyS0 is the console (the script's standard output; keep it
free of lines that start with "@@"), ttyS1 and, with usb_serial, ttyUSB0 (QEMU's
FTDI chip on xhci, device id "ftdi") deliver their bytes exactly to the host,
in boot.line.

Helpers for the script, defined by /init:
    run NAME CMD...    runs CMD with a time limit, stdin /dev/null; its output,
                       status and the bytes each port got meanwhile go to
                       boot.runs[NAME]
    start NAME CMD...  the same, in the background; `finish NAME` waits for it
    mark NAME          the host takes note of the ports' bytes so far, calls
                       on_mark[NAME](guest) if set, and only then lets the
                       script go on; boot.marks[NAME] holds the byte counts
    say TEXT           a line for boot.console, for diagnostics
A file the guest makes comes back as a run's output: `run log cat /run/log`.
guest.run_timeout and boot(timeout=) change the time limits (seconds).
On the host, within on_mark: guest.line(port) is what the port got so far,
guest.wait_line(port, count) waits for that many bytes, guest.monitor(command)
sends a command to QEMU's human monitor and guest.unplug() removes the FTDI.
"""
import lzma
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUSYBOX = os.environ.get("BUSYBOX", "/bin/busybox")
# The kernel each guest runs, by Debian's architecture name: the package the
# rows were last checked on, taken while the archive has it (Debian keeps
# only the newest ABI of a release), otherwise the newest with a note.
KERNEL_PACKAGES = {"amd64": "linux-image-6.1.0-59-amd64", "arm64": "linux-image-6.1.0-59-arm64"}
SKIPPED = 77  # exit status of a row that cannot run here (CTest's SKIP_RETURN_CODE)
# Modules unpacked from the kernel package: the USB host and serial side
# (the drivers of every chip modelled in model_rows.py), and what a gadget of
# our own on dummy_hcd needs.
KERNEL_MODULES = [
    "usb-common",
    "usbcore",
    "xhci-hcd",
    "xhci-pci",
    "usbserial",
    "ftdi_sio",
    "ch341",
    "cp210x",
    "pl2303",
    "cdc-acm",
    "configfs",
    "udc-core",
    "dummy_hcd",
    "libcomposite",
    "usb_f_fs",
]
USB_SERIAL_MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]
BOOT_TIMEOUT = 180  # seconds for a whole boot under TCG, start to exit
RUN_TIMEOUT = 60  # seconds for one program run in the guest
DEVICE_TIMEOUT = 20  # seconds for /dev/ttyUSB0 to appear after the modules load
# Each architecture's machine. On x86 the console is the first 16550 and the
# test's port the second; the guest ends through isa-debug-exit, and QEMU then
# exits with status 1. On arm64 (machine virt) the console is a PCI 16550
# (8250_pci is built in, so it is ttyS0 with no module) and the test's port
# the board's PL011, ttyAMA0; poweroff ends QEMU with status 0.
ARCHES = {
    "amd64": {
        "qemu": os.environ.get("QEMU", "qemu-system-x86_64"),
        "modules": KERNEL_MODULES,
        "exit_ok": 1,
        "port": "ttyS1",
    },
    "arm64": {
        "qemu": os.environ.get("QEMU_ARM64", "qemu-system-aarch64"),
        # The Raspberry Pi's watchdog, which powers the raspi3b machine off
        # (raspi_rows.py), and that machine's device tree.
        "modules": ["bcm2835_wdt"],
        "files": {"bcm2837-rpi-3-b.dtb": "usr/lib/linux-image-*/broadcom/bcm2837-rpi-3-b.dtb"},
        "exit_ok": 0,
        "port": "ttyAMA0",
    },
}

INIT = r"""#!/bin/busybox sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /run
echo 1 > /proc/sys/kernel/printk
stty -echo -F /dev/console

say() { echo "$*"; }
leave() {
    # isa-debug-exit on x86; elsewhere a write to /dev/port is a kernel oops.
    case $(uname -m) in x86_64 | i?86)
        printf '\000' | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null ;;
    esac
    poweroff -f
}
mark() {
    echo "@@mark $1"
    read -r _ < /dev/console
}
send() {
    for part in out err; do
        echo "@@data $1.$part"
        od -An -v -tx1 "/run/$1.$part"
        echo "@@end"
    done
    echo "@@status $1 $(cat /run/$1.status)"
}
start() {
    name=$1
    shift
    mark "$name.start"
    (
        timeout -s KILL @RUN_TIMEOUT@ "$@" < /dev/null > "/run/$name.out" 2> "/run/$name.err"
        echo $? > "/run/$name.status"
    ) &
    echo $! > "/run/$name.pid"
}
finish() {
    wait "$(cat "/run/$1.pid")"
    mark "$1.end"
    send "$1"
}
run() {
    start "$@"
    finish "$1"
}

for module in @MODULES@; do
    insmod "/lib/modules/$module.ko" || say "insmod $module failed"
done
if [ -n "@WAIT_FOR@" ]; then
    tries=0
    until [ -e "@WAIT_FOR@" ] || [ $tries -ge $((@DEVICE_TIMEOUT@ * 10)) ]; do
        usleep 100000
        tries=$((tries + 1))
    done
    [ -e "@WAIT_FOR@" ] || say "@WAIT_FOR@ did not appear"
fi

echo "@@ready"
. /script.sh
echo "@@done"
leave
"""


def fail(message):
    sys.exit(f"guest.py: {message}")


# --- the kernel ----------------------------------------------------------


def skip(message):
    """A guest that cannot run here: one line, and the row counts as skipped."""
    print(f"guest.py: {message}: the guest rows are skipped")
    sys.exit(SKIPPED)


def apt_options(cache, arch):
    """apt's options for this architecture's package lists. The machine's
    own for its own architecture; for another, a state folder of our own
    under cache, so that the machine's apt setup is not changed."""
    if arch == subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                              text=True).stdout.strip():
        return []
    state = Path(cache) / f"apt-{arch}"
    for d in ("lists/partial", "cache/archives/partial"):
        (state / d).mkdir(parents=True, exist_ok=True)
    (state / "status").touch()
    return [
        "-o", f"APT::Architecture={arch}",
        "-o", f"APT::Architectures={arch}",
        "-o", f"Dir::State={state}",
        "-o", f"Dir::State::Lists={state}/lists",
        "-o", f"Dir::State::status={state}/status",
        "-o", f"Dir::Cache={state}/cache",
        "-o", "APT::Sandbox::User=root" if os.geteuid() == 0 else "APT::Sandbox::User=",
    ]  # fmt: skip


def apt(tool, options, *args, **kwargs):
    return subprocess.run([tool] + options + list(args), capture_output=True, text=True, **kwargs)


def kernel_package(cache, arch, options):
    """The package named in KERNEL_PACKAGES while the archive has it, else the
    newest that the meta-package names, with a note; None when the archive
    has neither (Ubuntu names its kernels otherwise)."""
    named = KERNEL_PACKAGES[arch]
    if apt("apt-cache", options, "show", named).returncode == 0:
        return named, None
    meta = f"linux-image-{arch}"
    got = apt("apt-cache", options, "depends", meta)
    for line in got.stdout.splitlines() if got.returncode == 0 else []:
        kind, _, name = line.strip().partition(": ")
        if kind == "Depends" and name.startswith("linux-image-"):
            return name, f"the archive no longer has {named}: took {name}, the newest"
    return None, None


def download(package, directory, options):
    got = apt("apt-get", options, "download", package, cwd=directory)
    if got.returncode != 0:
        fail(f"cannot download {package}: {got.stderr.strip()} (run apt-get update)")


def find_kernel(cache, arch):
    """The package of cache's kernel: the one the tree names if it is there,
    else one fetched now (lists updated first for another architecture, or
    when the machine's are stale)."""
    cache = Path(cache)
    options = apt_options(cache, arch)
    named = sorted(cache.glob(f"{KERNEL_PACKAGES[arch]}_*.deb"))
    if named:
        return named[-1], None
    if options:
        got = apt("apt-get", options, "update")
        if got.returncode != 0:
            fail(f"apt-get update for {arch} failed: {got.stderr.strip()}")
    package, note = kernel_package(cache, arch, options)
    if package is None and not options and os.geteuid() == 0:
        apt("apt-get", [], "update")  # stale lists name a version the archive has dropped
        package, note = kernel_package(cache, arch, options)
    if package is None:
        skip(f"no Debian kernel package linux-image-{arch} in this machine's archive")
    debs = sorted(cache.glob(f"{package}_*.deb"))
    if not debs:
        download(package, cache, options)
        debs = sorted(cache.glob(f"{package}_*.deb"))
        if not debs:
            fail("apt-get download left no package")
    return debs[-1], note


def extract_vmlinux(vmlinuz):
    """The uncompressed kernel inside a bzImage, or None. It boots in about
    half the time: the guest does not decompress it under TCG."""
    data = vmlinuz.read_bytes()
    at = data.find(b"\xfd7zXZ\x00")
    if at < 0:
        return None
    try:
        image = lzma.LZMADecompressor().decompress(data[at:])
    except lzma.LZMAError:
        return None
    return image if image[:4] == b"\x7fELF" else None


def fetch_kernel(cache, arch="amd64"):
    """Fills cache/kernel with vmlinux (or vmlinuz), modules/*.ko and
    package.txt (the package's name and version), once: the package stays in
    cache, so a rebuild fetches nothing. Returns the kernel folder and a note
    when the package is not the one the tree names."""
    cache = Path(cache)
    kernel = cache / "kernel"
    modules = ARCHES[arch]["modules"]
    files = ARCHES[arch].get("files", {})
    foreign = bool(apt_options(cache, arch))
    # What the folder was made for: another package named or another module
    # list, and it is made anew (from the package kept, if it is the one).
    made_for = f"{KERNEL_PACKAGES[arch]} {' '.join(modules + sorted(files))}\n"
    made = kernel / "made-for.txt"
    if (
        (kernel / "package.txt").exists()
        and made.exists()
        and made.read_text() == made_for
        and all((kernel / "modules" / f"{m}.ko").exists() for m in modules)
        and all((kernel / f).exists() for f in files)
        and (kernel / "busybox").exists() == foreign
    ):
        return kernel, None
    shutil.rmtree(kernel, ignore_errors=True)
    cache.mkdir(parents=True, exist_ok=True)
    deb, note = find_kernel(cache, arch)
    unpacked = Path(tempfile.mkdtemp(dir=cache))
    members = ["./boot/vmlinuz-*"] + [f"*/{m}.ko" for m in modules]
    members += [f"./{f}" for f in files.values()]
    dpkg = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE)
    tar = subprocess.run(
        ["tar", "-x", "-C", str(unpacked), "--wildcards"] + members, stdin=dpkg.stdout
    )
    dpkg.stdout.close()
    if dpkg.wait() != 0 or tar.returncode != 0:
        fail(f"cannot unpack {deb.name}")
    staged = Path(tempfile.mkdtemp(dir=cache))
    staged.chmod(0o755)
    (staged / "modules").mkdir()
    vmlinuz = next(unpacked.glob("boot/vmlinuz-*"))
    image = extract_vmlinux(vmlinuz)
    if image:
        (staged / "vmlinux").write_bytes(image)
    else:
        shutil.copyfile(vmlinuz, staged / "vmlinuz")
    for module in modules:
        found = list(unpacked.glob(f"lib/modules/*/kernel/**/{module}.ko"))
        if len(found) != 1:
            fail(f"{deb.name} has no single {module}.ko")
        shutil.copyfile(found[0], staged / "modules" / f"{module}.ko")
    for name, member in files.items():
        found = list(unpacked.glob(member))
        if len(found) != 1:
            fail(f"{deb.name} has no single {member}")
        shutil.copyfile(found[0], staged / name)
    if foreign:
        # The host's busybox cannot run there: the architecture's own, from
        # the same lists (Debian builds both from one source, with the same
        # applets).
        busybox_deb = sorted(cache.glob("busybox-static_*.deb"))
        if not busybox_deb:
            download("busybox-static", cache, apt_options(cache, arch))
            busybox_deb = sorted(cache.glob("busybox-static_*.deb"))
        dpkg = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(busybox_deb[-1])],
                                stdout=subprocess.PIPE)
        tar = subprocess.run(["tar", "-x", "-O", "./bin/busybox"], stdin=dpkg.stdout,
                             capture_output=True)
        dpkg.stdout.close()
        if dpkg.wait() != 0 or tar.returncode != 0:
            fail(f"cannot unpack {busybox_deb[-1].name}")
        (staged / "busybox").write_bytes(tar.stdout)
    fields = subprocess.run(
        ["dpkg-deb", "-f", str(deb), "Package", "Version"], capture_output=True, text=True
    ).stdout.split()
    (staged / "package.txt").write_text(" ".join(v for v in fields if ":" not in v) + "\n")
    (staged / "made-for.txt").write_text(made_for)
    shutil.rmtree(unpacked)
    try:
        staged.rename(kernel)
    except OSError:  # another fetch got there first
        shutil.rmtree(staged)
    return kernel, note


def kernel_record(kernel):
    """The kernel package and version a guest of this cache runs."""
    path = Path(kernel) / "package.txt"
    return path.read_text().strip() if path.exists() else "unknown"


def kernel_image(kernel):
    for name in ("vmlinux", "vmlinuz"):
        if (kernel / name).exists():
            return kernel / name
    fail(f"no kernel in {kernel}: run guest.py kernel first")


# --- the initramfs -------------------------------------------------------


def is_static(elf):
    """No program interpreter: the guest has no shared libraries."""
    if elf[:4] != b"\x7fELF":
        return False
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    PT_INTERP = 3
    return all(
        struct.unpack_from("<I", elf, phoff + i * phentsize)[0] != PT_INTERP for i in range(phnum)
    )


class Cpio:
    """An initramfs in the kernel's cpio format (newc)."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 0
        self.dirs = set()

    def _entry(self, name, mode, content=b""):
        self.inode += 1
        fields = [self.inode, mode, 0, 0, 1, 0, len(content), 0, 0, 0, 0, len(name) + 1, 0]
        self.data += b"070701" + "".join(f"{v:08X}" for v in fields).encode()
        self.data += name.encode() + b"\0"
        self.data += b"\0" * (-len(self.data) % 4)
        self.data += content
        self.data += b"\0" * (-len(self.data) % 4)

    def _parents(self, path):
        parts = path.strip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in self.dirs:
                self.dirs.add(d)
                self._entry(d, 0o040755)

    def file(self, path, content, mode=0o755):
        self._parents(path)
        self._entry(path.strip("/"), 0o100000 | mode, content)

    def symlink(self, path, target):
        self._parents(path)
        self._entry(path.strip("/"), 0o120777, target.encode())

    def directory(self, path):
        self._parents(path + "/x")

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


# --- one boot --------------------------------------------------------------


class Run:
    def __init__(self):
        self.stdout = b""
        self.stderr = b""
        self.status = None
        self.line = {}
        # The host's clock between the run's two marks: never less than the
        # run took, since the guest waits for the host at each mark.
        self.seconds = None


class Boot:
    def __init__(self):
        self.status = None
        self.console = []
        self.runs = {}
        self.marks = {}
        self.mark_times = {}
        self.line = {}
        self.problems = []


class Guest:
    def __init__(self, cache, work_dir, usb_serial=False, arch="amd64"):
        self.kernel = Path(cache) / "kernel"
        if not (self.kernel / "package.txt").exists():
            skip(f"no kernel in {cache} (guest.py kernel fetches it)")
        self.work = Path(work_dir)
        self.arch = arch
        self.usb_serial = usb_serial
        self.modules = list(USB_SERIAL_MODULES) if usb_serial else []
        self.files = []
        self.on_mark = {}
        port = ARCHES[arch]["port"]
        self.ports = {port: self.work / f"{port}.bin"}
        # Which kernel the row ran on, in its output.
        print(f"kernel: {kernel_record(self.kernel)}")
        if usb_serial:
            self.ports["ttyUSB0"] = self.work / "ttyUSB0.bin"
        self.run_timeout = RUN_TIMEOUT
        self._monitor = None

    def add(self, guest_path, content, mode=0o755):
        if isinstance(content, (str, Path)):
            content = Path(content).read_bytes()
        if content[:4] == b"\x7fELF" and not is_static(content):
            fail(f"{guest_path}: the guest has no shared libraries: link it with -static")
        self.files.append((guest_path, content, mode))

    def add_host_program(self, guest_path, host_path):
        """A dynamically linked program of this machine, with the shared
        libraries it needs (as ldd finds them) at their own paths: for
        Debian's own daemons in the guest, such as systemd-udevd."""
        host_path = Path(host_path)
        self.files.append((guest_path, host_path.read_bytes(), 0o755))
        listed = subprocess.run(["ldd", str(host_path)], capture_output=True, text=True)
        if listed.returncode != 0:
            fail(f"ldd {host_path}: {listed.stderr.strip()}")
        for line in listed.stdout.splitlines():
            words = line.split()
            path = words[2] if len(words) > 2 and words[1] == "=>" else words[0]
            if path.startswith("/") and path not in {p for p, _, _ in self.files}:
                self.files.append((path, Path(path).read_bytes(), 0o755))

    def _initramfs(self, script):
        cpio = Cpio()
        own = self.kernel / "busybox"  # another architecture's (fetch_kernel)
        busybox = (own if own.exists() else Path(BUSYBOX)).read_bytes()
        if not is_static(busybox):
            fail(f"{BUSYBOX} is not a static build: install busybox-static")
        cpio.file("/bin/busybox", busybox)
        applets = subprocess.run(
            [BUSYBOX, "--list"], capture_output=True, text=True, check=True
        ).stdout.split()
        for applet in applets:
            if applet != "busybox":
                cpio.symlink(f"/bin/{applet}", "busybox")
        for d in ("/proc", "/sys", "/dev", "/tmp", "/run"):
            cpio.directory(d)
        for module in self.modules:
            ko = (self.kernel / "modules" / f"{module}.ko").read_bytes()
            cpio.file(f"/lib/modules/{module}.ko", ko, 0o644)
        init = (
            INIT.replace("@MODULES@", " ".join(self.modules))
            .replace("@WAIT_FOR@", "/dev/ttyUSB0" if self.usb_serial else "")
            .replace("@RUN_TIMEOUT@", str(self.run_timeout))
            .replace("@DEVICE_TIMEOUT@", str(DEVICE_TIMEOUT))
        )
        cpio.file("/init", init.encode())
        cpio.file("/script.sh", script.encode(), 0o644)
        for path, content, mode in self.files:
            cpio.file(path, content, mode)
        initrd = self.work / "initrd.cpio"
        initrd.write_bytes(cpio.finish())
        return initrd

    def _command(self, initrd):
        # What both machines share: no devices but those named, the kernel
        # and its initramfs, the console on standard input and output.
        common = [
            "-accel", "tcg",
            "-nodefaults",
            "-no-user-config",
            "-display", "none",
            "-no-reboot",
            "-m", "256",
            "-kernel", str(kernel_image(self.kernel)),
            "-initrd", str(initrd),
            "-append", "console=ttyS0 loglevel=1 panic=-1 rdinit=/init",
            "-chardev", "stdio,id=console,signal=off",
            "-monitor", f"unix:{self.work / 'monitor.sock'},server=on,wait=off",
        ]  # fmt: skip
        if self.arch == "arm64":
            return [
                ARCHES["arm64"]["qemu"],
                "-machine", "virt",
                "-cpu", "cortex-a53",
                *common,
                "-device", "pci-serial,chardev=console",
                "-chardev", f"file,id=ttyAMA0,path={self.ports['ttyAMA0']}",
                "-serial", "chardev:ttyAMA0",
            ]  # fmt: skip
        command = [
            ARCHES["amd64"]["qemu"],
            *common,
            "-serial", "chardev:console",
            "-chardev", f"file,id=ttyS1,path={self.ports['ttyS1']}",
            "-serial", "chardev:ttyS1",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
        ]  # fmt: skip
        if self.usb_serial:
            command += [
                "-device", "qemu-xhci,id=xhci",
                "-chardev", f"file,id=ttyUSB0,path={self.ports['ttyUSB0']}",
                "-device", "usb-serial,id=ftdi,chardev=ttyUSB0",
            ]  # fmt: skip
        return command

    # Within on_mark callbacks.

    def line(self, port):
        path = self.ports[port]
        return path.read_bytes() if path.exists() else b""

    def wait_line(self, port, count, timeout=30):
        deadline = time.monotonic() + timeout
        while len(self.line(port)) < count:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def monitor(self, command):
        """Sends one command to QEMU's human monitor; returns its answer."""
        if self._monitor is None:
            self._monitor = socket.socket(socket.AF_UNIX)
            self._monitor.settimeout(10)
            self._monitor.connect(str(self.work / "monitor.sock"))
            self._read_prompt()
        self._monitor.sendall(command.encode() + b"\n")
        return self._read_prompt()

    def _read_prompt(self):
        got = b""
        while not got.endswith(b"(qemu) "):
            chunk = self._monitor.recv(4096)
            if not chunk:
                break
            got += chunk
        return got.decode(errors="replace")

    def unplug(self):
        self.monitor("device_del ftdi")

    def boot(self, script, timeout=BOOT_TIMEOUT):
        for path in self.ports.values():
            path.write_bytes(b"")
        initrd = self._initramfs(script)
        result = Boot()
        qemu = subprocess.Popen(
            self._command(initrd),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        try:
            self._talk(qemu, result, time.monotonic() + timeout)
        finally:
            if qemu.poll() is None and not result.problems:
                # Its console closes before a powered-off QEMU has exited.
                try:
                    qemu.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
            if qemu.poll() is None:
                qemu.kill()
            _, err = qemu.communicate()
            if self._monitor:
                self._monitor.close()
                self._monitor = None
        result.status = qemu.returncode
        if result.status != ARCHES[self.arch]["exit_ok"] and not result.problems:
            err = err.decode(errors="replace").strip()
            result.problems.append(f"QEMU exit status {result.status}: {err}")
        for port in self.ports:
            result.line[port] = self.line(port)
        for name, run in result.runs.items():
            start, end = result.marks.get(f"{name}.start"), result.marks.get(f"{name}.end")
            if start and end:
                run.line = {p: result.line[p][start[p] : end[p]] for p in self.ports}
                run.seconds = result.mark_times[f"{name}.end"] - result.mark_times[f"{name}.start"]
            if run.status is None:
                result.problems.append(f"run {name} did not finish")
        return result

    def _talk(self, qemu, result, deadline):
        """Reads the console line by line, answering marks, until the guest ends."""
        pending = b""
        data = None  # (run, part) while a run's output comes in
        done = False
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                result.problems.append("the guest did not finish in time")
                return
            ready, _, _ = select.select([qemu.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(qemu.stdout.fileno(), 65536)
            if not chunk:
                if not done:
                    result.problems.append("the guest ended before its script did")
                return
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for raw in lines:
                text = raw.rstrip(b"\r").decode(errors="replace")
                word, _, rest = text.partition(" ")
                if data:
                    if text == "@@end":
                        data = None
                    else:
                        run, part = data
                        setattr(run, part, getattr(run, part) + bytes.fromhex(text))
                elif word == "@@mark":
                    result.mark_times[rest] = time.monotonic()
                    result.marks[rest] = {p: len(self.line(p)) for p in self.ports}
                    action = self.on_mark.get(rest)
                    if action:
                        action(self)
                    qemu.stdin.write(b"\n")
                    qemu.stdin.flush()
                elif word == "@@data":
                    name, _, part = rest.rpartition(".")
                    run = result.runs.setdefault(name, Run())
                    data = (run, "stdout" if part == "out" else "stderr")
                elif word == "@@status":
                    name, _, status = rest.partition(" ")
                    run = result.runs.setdefault(name, Run())
                    run.status = int(status) if status.isdigit() else None
                elif word == "@@done":
                    done = True
                elif word != "@@ready":
                    result.console.append(text)


def main(argv):
    if len(argv) in (2, 3) and argv[0] == "kernel" and argv[2:] in ([], ["amd64"], ["arm64"]):
        kernel, note = fetch_kernel(argv[1], *argv[2:])
        if note:
            print(f"note: {note}")
        print(f"kernel: {kernel_record(kernel)} ({kernel_image(kernel)})")
        return 0
    sys.exit("usage: guest.py kernel CACHE_DIR [amd64|arm64]")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
