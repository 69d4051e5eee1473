#!/usr/bin/env python3
"""s19load-port's listing and rules file, as a table of cases over machines
made of files: a sysfs tree, udev's database, /dev (plain files for the
nodes, real links for udev's links) and utmp, in a folder per case where the
test build of s19load-port reads them. Its udevadm is a script of the test's
own: it logs each call, and at "settle" makes the links the case says udev
would make.

  ports_test.py PROGRAM WORK_DIR

The test build runs WORK_DIR/udevadm by its absolute path, as the installed
one runs /bin/udevadm.
"""
import os
import resource
import shutil
import struct
import subprocess
import sys
from pathlib import Path

UDEVADM = """#!/bin/sh
echo "$*" >> udevadm.log
[ "$1" = settle ] && [ -f links-after ] || exit 0
while read -r link target; do
    rm -f "dev/$link"
    [ "$target" = none ] || ln -s "$target" "dev/$link"
done < links-after
"""

HEADER = (
    "# Written by s19load-port: the serial ports of loadall1, loadall2, loadusr1 and loadusr2.\n"
    "# It replaces the package's rules file of the same name. Changed by\n"
    '# "sudo s19load-port 1 DEVICE"; "sudo s19load-port 1 --default" gives port 1\n'
    "# back to the on-board UART, and so for port 2.\n"
    'ACTION=="remove", GOTO="s19load_end"\n'
    'SUBSYSTEM!="tty", GOTO="s19load_end"\n'
    "\n"
    'KERNEL=="ttyS0", ATTR{type}!="0", ENV{S19LOAD_ONBOARD}="1"\n'
    'KERNEL=="ttyS1", ATTR{type}!="0", ENV{S19LOAD_ONBOARD}="2"\n'
    'KERNEL=="ttyS[0-9]*|ttyAMA[0-9]*", ATTR{type}!="0", TEST=="/sys/firmware/devicetree/base", \\\n'
    '  PROGRAM=="/usr/bin/s19load-port --header-uart %k", ENV{S19LOAD_ONBOARD}="1"\n'
    "\n"
)
FOOTER = '\nLABEL="s19load_end"\n'
KEYS = 'ENV{ID_MM_DEVICE_IGNORE}="1", GROUP="dialout", MODE="0660", TAG+="uaccess"'
DEFAULT1 = ("# port 1: the on-board UART ttyS0 (the default), or a Raspberry Pi's pin header UART\n"
            'ENV{S19LOAD_ONBOARD}=="1", SYMLINK+="s19load-port1"\n')
DEFAULT2 = '# port 2: the on-board UART ttyS1 (the default)\nENV{S19LOAD_ONBOARD}=="2", SYMLINK+="s19load-port2"\n'
APPLIED = "control --reload\ntrigger --action=add --subsystem-match=tty\nsettle --timeout=10\n"
HOSTILE = '", RUN+="/bin/sh'
PORT0 = ', ENV{.ID_PORT}=="0"'
SOCKET1 = ", in the USB socket pci-0000:00:14.0-usb-0:1:1.0"


# --- the machines --------------------------------------------------------


class Machine:
    def __init__(self, root):
        self.root = root
        self.sysfs = root / "sysfs"
        self.dev = root / "dev"
        (self.sysfs / "class/tty").mkdir(parents=True)
        (root / "udev/data").mkdir(parents=True)
        (root / "rules.d").mkdir()
        self.dev.mkdir()
        self.minor = {}
        self.usb_port = 1

    def _tty(self, name, device_dir, tty_dir, driver, bus, major, attrs=None, links=(), path=""):
        """The tty NAME: its class entry, its folder, its device's driver,
        its node and udev's record of it."""
        minor = self.minor.setdefault(major, 0)
        self.minor[major] += 1
        tty_dir.mkdir(parents=True)
        (tty_dir / "dev").write_text(f"{major}:{minor}\n")
        for key, value in (attrs or {}).items():
            (tty_dir / key).write_text(value + "\n")
        (self.sysfs / "class/tty" / name).symlink_to(tty_dir)
        os.symlink(os.path.relpath(device_dir, tty_dir), tty_dir / "device")
        drivers = self.sysfs / "bus" / bus / "drivers" / driver
        drivers.mkdir(parents=True, exist_ok=True)
        if not (device_dir / "driver").is_symlink():  # serial8250 drives several
            os.symlink(os.path.relpath(drivers, device_dir), device_dir / "driver")
        (self.dev / name).write_text("")
        record = [f"S:{link}" for link in links]
        if path:
            record.append(f"E:ID_PATH={path}")
        (self.root / f"udev/data/c{major}:{minor}").write_text("".join(r + "\n" for r in record))
        for link in links:
            at = self.dev / link
            at.parent.mkdir(parents=True, exist_ok=True)
            if not at.is_symlink():  # two CH340s share their by-id name
                    os.symlink(os.path.relpath(self.dev / name, at.parent), at)

    def uart(self, name, driver="serial", uart_type="4", where="pnp0/00:0{n}"):
        n = name[-1]
        device = self.sysfs / "devices" / where.format(n=n)
        device.mkdir(parents=True, exist_ok=True)
        self._tty(name, device, device / "tty" / name, driver, "platform", 4, {"type": uart_type})

    def uart_below_serial_core(self, name, driver="serial"):
        """A UART as Linux 6.5 and later show it: the tty below the serial
        core's port and controller devices, and the chip's driver above."""
        n = name[-1]
        chip = self.sysfs / "devices" / f"pnp0/00:0{n}"
        port = chip / f"00:0{n}:0" / f"00:0{n}:0.0"
        port.mkdir(parents=True)
        for device, owner, bus in ((chip, driver, "pnp"), (port.parent, "ctrl", "serial-base")):
            drivers = self.sysfs / "bus" / bus / "drivers" / owner
            drivers.mkdir(parents=True, exist_ok=True)
            os.symlink(os.path.relpath(drivers, device), device / "driver")
        self._tty(name, port, port / "tty" / name, "port", "serial-base", 4, {"type": "4"})

    def usb(self, name, vid, pid, product, serial=None, driver="ftdi_sio", manufacturer="FTDI",
            interfaces=1, ports=1):
        """A USB serial adapter in the next socket; serial None: it has none.
        NAME is its first tty; a chip of several has each in an interface of
        its own (FT2232: interfaces=2) or all in one (ports=4, as mxuport)."""
        socket = f"1-{self.usb_port}"
        self.usb_port += 1
        device = self.sysfs / "devices/pci0000:00/0000:00:14.0/usb1" / socket
        device.mkdir(parents=True)
        files = {"idVendor": vid, "idProduct": pid, "product": product, "manufacturer": manufacturer}
        if serial is not None:
            files["serial"] = serial
        for key, value in files.items():
            (device / key).write_bytes(value.encode(errors="surrogateescape") + b"\n")
        prefix, first = name.rstrip("0123456789"), int(name[len(name.rstrip("0123456789")):])
        acm = name.startswith("ttyACM")
        shown = "".join(c if c.isalnum() or c in "-._" else "_" for c in f"{manufacturer}_{product}")
        for i in range(interfaces * ports):
            number, port_number = (i, 0) if interfaces > 1 else (0, i)
            tty = f"{prefix}{first + i}"
            interface = device / f"{socket}:1.{number}"
            interface.mkdir(exist_ok=True)
            (interface / "bInterfaceNumber").write_text(f"{number:02x}\n")
            path = f"pci-0000:00:14.0-usb-0:{socket[2:]}:1.{number}"
            by_id = f"serial/by-id/usb-{shown}" + (f"_{serial}" if serial else "") + f"-if{number:02x}"
            suffix = "" if acm else f"-port{port_number}"
            links = [by_id + suffix, f"serial/by-path/{path}" + suffix]
            if serial is not None and not all(c.isalnum() or c in "-._" for c in serial):
                links = links[1:]  # udev's own link, with the name escaped, is not the test's point
            if acm:
                self._tty(tty, interface, interface / "tty" / tty, "cdc_acm", "usb", 166, links=links, path=path)
            else:
                port = interface / tty
                port.mkdir()
                (port / "port_number").write_text(f"{port_number}\n")
                self._tty(tty, port, port / "tty" / tty, driver, "usb-serial", 188, links=links, path=path)

    def console(self, *names):
        console = self.sysfs / "devices/virtual/tty/console"
        console.mkdir(parents=True)
        (console / "active").write_text(" ".join(names) + "\n")
        (self.sysfs / "class/tty/console").symlink_to(console)

    def virtual(self, name):
        """A terminal with no device behind it (tty1)."""
        d = self.sysfs / "devices/virtual/tty" / name
        d.mkdir(parents=True)
        (d / "dev").write_text("4:1\n")
        (self.sysfs / "class/tty" / name).symlink_to(d)

    def pty(self, n):
        (self.dev / "pts").mkdir(exist_ok=True)
        (self.dev / "pts" / str(n)).write_text("")

    def link(self, name, target):
        (self.dev / name).symlink_to(target)

    def model(self, text):
        d = self.sysfs / "firmware/devicetree/base"
        d.mkdir(parents=True)
        (d / "model").write_bytes(text.encode() + b"\0")

    def login(self, line):
        """A getty on this terminal, as utmp records it (glibc's x86-64 layout)."""
        LOGIN_PROCESS = 6
        entry = struct.pack("<hxxi32s4s32s256s4x4x8x16x20x", LOGIN_PROCESS, 1, line.encode(),
                            b"", b"LOGIN", b"")
        with open(self.root / "utmp", "ab") as f:
            f.write(entry)


def ft232(m, name="ttyUSB0", serial="A10KZ3PB"):
    m.usb(name, "0403", "6001", "FT232R USB UART", serial)


def ch340(m, name="ttyUSB0"):
    m.usb(name, "1a86", "7523", "USB Serial", None, driver="ch341", manufacturer="QinHeng")


def acm(m, name="ttyACM0"):
    m.usb(name, "2e8a", "000a", "Pico", "E6614C311B4A6A2D", driver="cdc_acm", manufacturer="Raspberry Pi")


def pi3(m, raspi_os=False, pl011_tty=False):
    """A Raspberry Pi 3 with Bluetooth on the PL011 (GPIO 32 and 33) and the
    mini UART on the header's GPIO 14 and 15. Debian's kernel and tree
    (bcm2837-rpi-3-b.dtb): the groups hold their pins, serial0 is the
    PL011, the mini UART ttyS1 and ttyS0, 2 and 3 empty slots, no
    /dev/serial0. raspi_os: Raspberry Pi OS with Bluetooth off, whose tree
    leaves the PL011's group empty for the firmware and gives it serial0:
    the PL011 is ttyAMA0 on the header, the mini UART is off, serial0 is
    linked. pl011_tty: Debian's with the Bluetooth child disabled."""
    m.model("Raspberry Pi 3 Model B Rev 1.2")
    tree = m.sysfs / "firmware/devicetree/base"
    gpio = tree / "soc/gpio@7e200000"
    header = () if raspi_os else (14, 15)
    for group, pins, phandle in (("uart0_gpio32", () if raspi_os else (32, 33), 8),
                                 ("gpclk2_gpio43", (43,), 9), ("uart1_gpio14", header, 16)):
        (gpio / group).mkdir(parents=True)
        (gpio / group / "brcm,pins").write_bytes(b"".join(struct.pack(">I", n) for n in pins))
        (gpio / group / "phandle").write_bytes(struct.pack(">I", phandle))
    uarts = {"pl011": ("serial@7e201000", "3f201000.serial", (8, 9)),
             "mini": ("serial@7e215040", "3f215040.serial", (16,))}
    for node, _, phandles in uarts.values():
        (tree / "soc" / node).mkdir()
        (tree / "soc" / node / "pinctrl-0").write_bytes(b"".join(struct.pack(">I", n) for n in phandles))
    (tree / "aliases").mkdir()
    # Both trees give serial0 to the PL011.
    (tree / "aliases/serial0").write_bytes(f"/soc/{uarts['pl011'][0]}\0".encode())
    (tree / "aliases/serial1").write_bytes(f"/soc/{uarts['mini'][0]}\0".encode())
    ttys = {"pl011": "ttyAMA0"} if raspi_os or pl011_tty else {}
    if not raspi_os:
        ttys["mini"] = "ttyS1"
    for uart, (node, device, _) in uarts.items():
        where = m.sysfs / "devices/platform/soc" / device
        if uart in ttys:
            driver, kind = ("uart-pl011", "32") if uart == "pl011" else ("bcm2835-aux-uart", "3")
            m.uart(ttys[uart], driver=driver, uart_type=kind, where=f"platform/soc/{device}")
        where.mkdir(parents=True, exist_ok=True)
        os.symlink(os.path.relpath(tree / "soc" / node, where), where / "of_node")
    if raspi_os:
        m.link("serial0", "ttyAMA0")
    else:
        for n in (0, 2, 3):
            m.uart(f"ttyS{n}", driver="serial8250", uart_type="0", where="platform/serial8250")


def laptop(m):
    """Two ttyS nodes with UARTs, the rest without, as a PC has."""
    m.uart("ttyS0")
    m.uart("ttyS1")
    for n in range(2, 4):
        m.uart(f"ttyS{n}", driver="serial8250", uart_type="0", where="platform/serial8250")
    m.virtual("tty1")


def by_serial(port, tty, serial, socket, interface="00", port_number="0", ids="0403:6001"):
    """The two lines s19load-port writes for a port matched by serial number;
    socket "1:1.0" is the one it was in."""
    vid, pid = ids.split(":")
    return (f"# port {port}: /dev/{tty} when assigned, USB {ids}, serial number {serial}, in the USB "
            f"socket pci-0000:00:14.0-usb-0:{socket}\n"
            f'ATTRS{{idVendor}}=="{vid}", ATTRS{{idProduct}}=="{pid}", ATTRS{{serial}}=="{serial}", '
            f'ENV{{ID_USB_INTERFACE_NUM}}=="{interface}", ENV{{.ID_PORT}}=="{port_number}", '
            f'SYMLINK+="s19load-port{port}", {KEYS}\n')


def by_socket(port, tty, socket, port_number="0"):
    return (f"# port {port}: /dev/{tty} when assigned, the USB socket pci-0000:00:14.0-usb-0:{socket}\n"
            f'ENV{{ID_PATH}}=="pci-0000:00:14.0-usb-0:{socket}", ENV{{.ID_PORT}}=="{port_number}", '
            f'SYMLINK+="s19load-port{port}", {KEYS}\n')


def clones(m, *more):
    """Adapter A, then a clone B with its serial number (as cheap FT232s have)."""
    laptop(m)
    ft232(m, serial="S19CLONE")
    ft232(m, "ttyUSB1", serial="S19CLONE")
    for add in more:
        add(m)


# Port 1 given to A by its serial number, before B came.
CLONE_PORT1 = HEADER + by_serial(1, "ttyUSB0", "S19CLONE", "1:1.0") + DEFAULT2 + FOOTER


# --- the cases -----------------------------------------------------------

# Each case: what the machine holds, the arguments, what udev would link
# after the rules are applied, a rules file there before, and what must come
# out: status, lines (stdout+stderr must contain each), the rules file after
# (None: none; "same": as it was) and udevadm's calls.
CASES = [
    {
        "name": "ft232_by_serial",
        "machine": lambda m: (laptop(m), ft232(m)),
        "args": ["1"],
        "after": "s19load-port1 ttyUSB0",
        "status": 0,
        "out": ["wrote rules.d/61-s19load-ports.rules",
                "/dev/s19load-port1 is now /dev/ttyUSB0: USB 0403:6001, FTDI, FT232R USB UART"],
        "rules": HEADER + "# port 1: /dev/ttyUSB0 when assigned, USB 0403:6001, serial number A10KZ3PB" + SOCKET1 + "\n"
        'ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A10KZ3PB", '
        'ENV{ID_USB_INTERFACE_NUM}=="00"' + PORT0 + ', SYMLINK+="s19load-port1", ' + KEYS + "\n" + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    },
    {
        "name": "ch340_by_path",
        "machine": ch340,
        "args": ["1"],
        "after": "s19load-port1 ttyUSB0",
        "status": 0,
        "out": ["this adapter has no serial number: it is port 1 while it is plugged into this USB socket"],
        "rules": HEADER + "# port 1: /dev/ttyUSB0 when assigned, the USB socket pci-0000:00:14.0-usb-0:1:1.0\n"
        'ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:1:1.0"' + PORT0 + ', SYMLINK+="s19load-port1", ' + KEYS + "\n"
        + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    },
    {
        # Port 2 is given one of two CH340s; port 1's assignment is kept.
        "name": "two_ch340_port2_named",
        "machine": lambda m: (ch340(m), ch340(m, "ttyUSB1")),
        "before": HEADER + "# port 1: /dev/ttyUSB0 when assigned, the USB socket pci-0000:00:14.0-usb-0:1:1.0\n"
        'ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:1:1.0", SYMLINK+="s19load-port1", ' + KEYS + "\n"
        + DEFAULT2 + FOOTER,
        "args": ["2", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"],
        "after": "s19load-port2 ttyUSB1",
        "status": 0,
        "out": ["it is port 2 while it is plugged into this USB socket", "/dev/s19load-port2 is now /dev/ttyUSB1"],
        "rules": HEADER + "# port 1: /dev/ttyUSB0 when assigned, the USB socket pci-0000:00:14.0-usb-0:1:1.0\n"
        'ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:1:1.0", SYMLINK+="s19load-port1", ' + KEYS + "\n"
        "# port 2: /dev/ttyUSB1 when assigned, the USB socket pci-0000:00:14.0-usb-0:2:1.0\n"
        'ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:2:1.0"' + PORT0 + ', SYMLINK+="s19load-port2", ' + KEYS + "\n" + FOOTER,
        "udevadm": APPLIED,
    },
    {
        "name": "two_adapters_no_device",
        "machine": lambda m: (ch340(m), ch340(m, "ttyUSB1")),
        "args": ["1"],
        "status": 1,
        "out": ["/dev/ttyUSB0: not a port", "/dev/ttyUSB1: not a port",
                "s19load-port: 2 USB serial adapters are plugged in: say which is to be port 1, "
                "as in sudo s19load-port 1 /dev/ttyUSB0"],
        "rules": None,
        "udevadm": "",
    },
    {
        # Two FT232s that say the same serial number: neither is told by it.
        "name": "shared_serial",
        "machine": lambda m: (ft232(m, serial="FT000001"), ft232(m, "ttyUSB1", serial="FT000001")),
        "args": ["1", "/dev/ttyUSB1"],
        "after": "s19load-port1 ttyUSB1",
        "status": 0,
        "out": ["another adapter plugged in has the same serial number: this one is port 1"[:52]],
        "rules": HEADER + "# port 1: /dev/ttyUSB1 when assigned, the USB socket pci-0000:00:14.0-usb-0:2:1.0\n"
        'ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:2:1.0"' + PORT0 + ', SYMLINK+="s19load-port1", ' + KEYS + "\n"
        + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    },
    *[{
        # A serial number that many adapters report counts as none.
        "name": f"shared_list.{serial}",
        "machine": lambda m, chip=chip, serial=serial: m.usb("ttyUSB0", *chip, serial),
        "args": ["1"],
        "after": "s19load-port1 ttyUSB0",
        "status": 0,
        "out": [f"this adapter's serial number {serial} is one that many adapters share: it is port 1 "
                "while it is plugged into this USB socket"],
        "rules": HEADER + by_socket(1, "ttyUSB0", "1:1.0") + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    } for serial, chip in (("A50285BI", ("0403", "6001", "FT232R USB UART")),
                           ("0001", ("10c4", "ea60", "CP2102 USB to UART Bridge Controller")))],
    {
        "name": "cdc_acm_by_id",
        "machine": acm,
        "args": ["2", "/dev/serial/by-id/usb-Raspberry_Pi_Pico_E6614C311B4A6A2D-if00"],
        "after": "s19load-port2 ttyACM0",
        "status": 0,
        "out": ["/dev/s19load-port2 is now /dev/ttyACM0: USB 2e8a:000a, Raspberry Pi, Pico"],
        "rules": HEADER + DEFAULT1
        + "# port 2: /dev/ttyACM0 when assigned, USB 2e8a:000a, serial number E6614C311B4A6A2D" + SOCKET1 + "\n"
        'ATTRS{idVendor}=="2e8a", ATTRS{idProduct}=="000a", ATTRS{serial}=="E6614C311B4A6A2D", '
        'ENV{ID_USB_INTERFACE_NUM}=="00", SYMLINK+="s19load-port2", ' + KEYS + "\n" + FOOTER,
        "udevadm": APPLIED,
    },
    {
        # The Pi 4's header UART through /dev/serial0.
        "name": "pi_uart_serial0",
        "machine": lambda m: (
            m.model("Raspberry Pi 4 Model B Rev 1.4"),
            m.uart("ttyS0", driver="bcm2835-aux-uart", uart_type="16", where="platform/soc/fe215040.serial"),
            m.uart("ttyAMA0", driver="uart-pl011", uart_type="32", where="platform/soc/fe201000.serial"),
            m.link("serial0", "ttyS0"), m.link("serial1", "ttyAMA0")),
        "args": ["1", "/dev/serial0"],
        "after": "s19load-port1 ttyS0",
        "status": 0,
        "out": ["/dev/s19load-port1 is now /dev/ttyS0: driver bcm2835-aux-uart"],
        "rules": HEADER + "# port 1: /dev/ttyS0 when assigned, by its name\n"
        'KERNEL=="ttyS0", SYMLINK+="s19load-port1", ' + KEYS + "\n" + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    },
    {
        # A serial number that would end the value and add a key: matched by
        # the socket, and shown escaped.
        "name": "hostile_serial",
        "machine": lambda m: m.usb("ttyUSB0", "0403", "6001", "FT232R USB UART", HOSTILE),
        "args": ["1"],
        "after": "s19load-port1 ttyUSB0",
        "status": 0,
        "out": ["this adapter's serial number has characters that a rule cannot hold: it is port 1"],
        "rules": HEADER + "# port 1: /dev/ttyUSB0 when assigned, the USB socket pci-0000:00:14.0-usb-0:1:1.0\n"
        'ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:1:1.0"' + PORT0 + ', SYMLINK+="s19load-port1", ' + KEYS + "\n"
        + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    },
    {
        "name": "newline_serial",
        "machine": lambda m: m.usb("ttyUSB0", "0403", "6001", "FT232R USB UART", "A1\nRUN+=\"x\""),
        "args": ["1"],
        "after": "s19load-port1 ttyUSB0",
        "status": 0,
        "out": ["this adapter's serial number has characters that a rule cannot hold: it is port 1"],
        "rules": HEADER + "# port 1: /dev/ttyUSB0 when assigned, the USB socket pci-0000:00:14.0-usb-0:1:1.0\n"
        'ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:1:1.0"' + PORT0 + ', SYMLINK+="s19load-port1", ' + KEYS + "\n"
        + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    },
    {
        "name": "newline_serial_listed",
        "machine": lambda m: (m.usb("ttyUSB0", "0403", "6001", "FT232R\x1b[2J", "A1\nRUN+=\"x\"\\\udcc2\udc85\udcff",
                                    manufacturer="\x1b]0;owned\x07FTDI"),
                              m.console("ttyS9")),
        "args": [],
        "status": 0,
        "exact": "/dev/ttyUSB0: not a port\n"
        "  driver ftdi_sio, USB 0403:6001, \\x1B]0;owned\\x07FTDI, FT232R\\x1B[2J\n"
        '  serial number: "A1\\x0ARUN+="x"\\\\\\xC2\\x85\\xFF" (matched by its USB socket: a rule holds only '
        "letters, digits and . _ - : /)\n"
        "  /dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0\n"
        "port 1: none (sudo s19load-port 1 DEVICE makes one)\n"
        "port 2: none (sudo s19load-port 2 DEVICE makes one)\n",
    },
    {
        # The serial core's own "port" driver names no chip.
        "name": "uart_below_serial_core",
        "machine": lambda m: m.uart_below_serial_core("ttyS0"),
        "args": [],
        "status": 0,
        "exact": "/dev/ttyS0: not a port\n"
        "  driver serial\n"
        "port 1: none (sudo s19load-port 1 DEVICE makes one)\n"
        "port 2: none (sudo s19load-port 2 DEVICE makes one)\n",
    },
    {
        # Everything a listing says, for a PC with an adapter as port 1 and a
        # getty on its UART.
        "name": "listing",
        "machine": lambda m: (laptop(m), ft232(m), ch340(m, "ttyUSB1"), m.console("tty0", "ttyS0"),
                              m.login("ttyS1"), m.link("s19load-port1", "ttyUSB0")),
        "args": [],
        "status": 0,
        "exact": "/dev/ttyS0: not a port, the system console\n"
        "  driver serial\n"
        "/dev/ttyS1: not a port, a login's terminal\n"
        "  driver serial\n"
        "/dev/ttyUSB0: port 1\n"
        "  driver ftdi_sio, USB 0403:6001, FTDI, FT232R USB UART\n"
        "  serial number: A10KZ3PB\n"
        "  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3PB-if00-port0\n"
        "  /dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0\n"
        "/dev/ttyUSB1: not a port\n"
        "  driver ch341, USB 1a86:7523, QinHeng, USB Serial\n"
        "  serial number: none\n"
        "  /dev/serial/by-id/usb-QinHeng_USB_Serial-if00-port0\n"
        "  /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
        "(2 ttyS nodes have no UART behind them: ttyS2 to ttyS3)\n"
        "port 1: /dev/ttyUSB0\n"
        "port 2: none (sudo s19load-port 2 DEVICE makes one)\n",
    },
    {
        "name": "listing_pi5",
        "machine": lambda m: (
            m.model("Raspberry Pi 5 Model B Rev 1.0"),
            m.uart("ttyAMA0", driver="uart-pl011", uart_type="32", where="platform/axi/1f00030000.serial"),
            m.uart("ttyAMA10", driver="uart-pl011", uart_type="32", where="platform/soc/107d001000.serial"),
            m.link("serial0", "ttyAMA10")),
        "args": [],
        "status": 0,
        "exact": "/dev/ttyAMA0: not a port\n"
        "  driver uart-pl011\n"
        "  the pin header's UART (GPIO 14 and 15: TX pin 8, RX pin 10)\n"
        "/dev/ttyAMA10: not a port\n"
        "  driver uart-pl011\n"
        "  the debug connector's UART (/dev/serial0 on a Raspberry Pi 5), not the pin header's\n"
        "port 1: none (sudo s19load-port 1 DEVICE makes one)\n"
        "port 2: none (sudo s19load-port 2 DEVICE makes one)\n",
    },
    {
        # Done as asked, with a word that the header's UART is another.
        "name": "pi5_serial0",
        "machine": lambda m: (
            m.model("Raspberry Pi 5 Model B Rev 1.0"),
            m.uart("ttyAMA0", driver="uart-pl011", uart_type="32", where="platform/axi/1f00030000.serial"),
            m.uart("ttyAMA10", driver="uart-pl011", uart_type="32", where="platform/soc/107d001000.serial"),
            m.link("serial0", "ttyAMA10")),
        "args": ["1", "/dev/serial0"],
        "after": "s19load-port1 ttyAMA10",
        "status": 0,
        "out": ["/dev/ttyAMA10 is the debug connector's UART (/dev/serial0 on a Raspberry Pi 5), not the "
                "pin header's: the header's is /dev/ttyAMA0 (dtparam=uart0 in /boot/firmware/config.txt)"],
        "rules": HEADER + "# port 1: /dev/ttyAMA10 when assigned, by its name\n"
        'KERNEL=="ttyAMA10", SYMLINK+="s19load-port1", ' + KEYS + "\n" + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    },
    {
        # The header's UART named from the device tree, with no /dev/serial0.
        "name": "listing_pi3_debian",
        "machine": pi3,
        "args": [],
        "status": 0,
        "out": ["/dev/ttyS1: not a port\n"
                "  driver bcm2835-aux-uart\n"
                "  the pin header's UART (GPIO 14 and 15: TX pin 8, RX pin 10)\n"],
    },
    {
        # Port 1's default there is the header's ttyS1, not the empty ttyS0.
        "name": "pi3_debian_default",
        "machine": pi3,
        "args": ["1", "--default"],
        "status": 0,
        "out": ["/dev/s19load-port1 is already the default, the on-board UART /dev/ttyS1: nothing to change"],
        "rules": None,
        "udevadm": "",
    },
    {
        "name": "pi3_debian_console",
        "machine": lambda m: (pi3(m), m.console("tty0", "ttyS1")),
        "args": ["1", "/dev/ttyS1"],
        "status": 1,
        "line": "s19load-port: /dev/ttyS1: the system console: remove console=serial0,115200 (or the "
        "console= that names ttyS1) from cmdline.txt in /boot/firmware, and reboot",
    },
    {
        # What the package's rule asks: the header's pins, whatever serial0 says...
        "name": "header_uart_pins",
        "machine": lambda m: pi3(m, pl011_tty=True),
        "args": ["--header-uart", "ttyS1"],
        "status": 0,
        "exact": "",
    },
    {
        "name": "header_uart_serial0_not_header",
        "machine": lambda m: pi3(m, pl011_tty=True),
        "args": ["--header-uart", "ttyAMA0"],
        "status": 1,
        "exact": "",
    },
    {
        "name": "header_uart_empty_slot",
        "machine": pi3,
        "args": ["--header-uart", "ttyS0"],
        "status": 1,
        "exact": "",
    },
    {
        # ...and serial0 where the tree leaves the pins to the firmware.
        "name": "header_uart_raspi_os",
        "machine": lambda m: pi3(m, raspi_os=True),
        "args": ["--header-uart", "ttyAMA0"],
        "status": 0,
        "exact": "",
    },
    {
        "name": "default_back",
        "machine": lambda m: (laptop(m), ft232(m)),
        "before": HEADER + "# port 1: /dev/ttyUSB0 when assigned, USB 0403:6001, serial number A10KZ3PB\n"
        'ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A10KZ3PB", '
        'ENV{ID_USB_INTERFACE_NUM}=="00", SYMLINK+="s19load-port1", ' + KEYS + "\n" + DEFAULT2 + FOOTER,
        "args": ["1", "--default"],
        "after": "s19load-port1 ttyS0",
        "status": 0,
        "out": ["removed rules.d/61-s19load-ports.rules", "/dev/s19load-port1 is now /dev/ttyS0, the on-board UART"],
        "rules": None,
        "udevadm": APPLIED,
    },
    {
        # Port 2 keeps its adapter when port 1 goes back.
        "name": "default_keeps_other",
        "machine": lambda m: ch340(m),
        "before": HEADER + "# port 1: /dev/ttyUSB0 when assigned, the USB socket pci-0000:00:14.0-usb-0:9:1.0\n"
        'ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:9:1.0", SYMLINK+="s19load-port1", ' + KEYS + "\n"
        "# port 2: /dev/ttyUSB0 when assigned, the USB socket pci-0000:00:14.0-usb-0:1:1.0\n"
        'ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:1:1.0", SYMLINK+="s19load-port2", ' + KEYS + "\n" + FOOTER,
        "args": ["1", "--default"],
        "after": "s19load-port1 none",
        "status": 0,
        "out": ["/dev/s19load-port1: none, as this machine has no UART ttyS0"],
        "rules": HEADER + DEFAULT1
        + "# port 2: /dev/ttyUSB0 when assigned, the USB socket pci-0000:00:14.0-usb-0:1:1.0\n"
        'ENV{ID_PATH}=="pci-0000:00:14.0-usb-0:1:1.0", SYMLINK+="s19load-port2", ' + KEYS + "\n" + FOOTER,
        "udevadm": APPLIED,
    },
    {
        # udev makes no link (not running, say): the rule stays, the run fails.
        "name": "no_link_made",
        "machine": ft232,
        "args": ["1"],
        "status": 1,
        "out": ["s19load-port: udev made no /dev/s19load-port1 for /dev/ttyUSB0 within 5 s"],
        "rules": HEADER + "# port 1: /dev/ttyUSB0 when assigned, USB 0403:6001, serial number A10KZ3PB" + SOCKET1 + "\n"
        'ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A10KZ3PB", '
        'ENV{ID_USB_INTERFACE_NUM}=="00"' + PORT0 + ', SYMLINK+="s19load-port1", ' + KEYS + "\n" + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    },
    # The refusals: one line, nothing written, udev not asked.
    {"name": "refused.not_root", "machine": ft232, "args": ["1"], "admin": False, "status": 1,
     "line": "s19load-port: only root may change the ports: sudo s19load-port 1"},
    {"name": "refused.console", "machine": lambda m: (laptop(m), m.console("ttyS0")),
     "args": ["1", "/dev/ttyS0"], "status": 1,
     "line": "s19load-port: /dev/ttyS0: the system console: remove console=ttyS0 from the kernel command line first"},
    {"name": "refused.pty", "machine": lambda m: (laptop(m), m.pty(3)), "args": ["1", "/dev/pts/3"],
     "status": 1, "line": "s19load-port: /dev/pts/3: a pseudo-terminal, not a serial port"},
    {"name": "refused.no_uart", "machine": laptop, "args": ["2", "/dev/ttyS3"], "status": 1,
     "line": "s19load-port: /dev/ttyS3: no UART is behind this port (the serial core says type 0)"},
    {"name": "refused.not_serial", "machine": lambda m: (laptop(m), (m.dev / "tty1").write_text("")),
     "args": ["1", "/dev/tty1"], "status": 1, "line": "s19load-port: /dev/tty1: not a serial port"},
    {"name": "refused.missing", "machine": laptop, "args": ["1", "/dev/ttyUSB7"], "status": 1,
     "line": "s19load-port: /dev/ttyUSB7: no such device: No such file or directory (s19load-port lists the serial ports)"},
    {"name": "refused.no_adapter", "machine": laptop, "args": ["1"], "status": 1,
     "line": "s19load-port: no USB serial adapter is plugged in (s19load-port lists the serial ports)"},
    {"name": "refused.port_3", "machine": ft232, "args": ["3", "/dev/ttyUSB0"], "status": 2,
     "line": "s19load-port: the port is 1 or 2, not 3 (s19load-port --help)"},
    # A clone of port 1's adapter plugged in after it was assigned: udev
    # gave the link to the clone. The listing says so; writing port 2 ties
    # port 1 to the socket A was in, or refuses when that is not known.
    {
        "name": "clone.listed",
        "machine": lambda m: clones(m, lambda m: m.link("s19load-port1", "ttyUSB1")),
        "before": CLONE_PORT1,
        "args": [],
        "status": 0,
        "out": ["port 1: /dev/ttyUSB1\n  its rule matches 2 adapters: /dev/ttyUSB0 and /dev/ttyUSB1 "
                "(sudo s19load-port 1 DEVICE ties port 1 to one USB socket)"],
        "rules": "same",
        "udevadm": "",
    },
    {
        "name": "clone.port2_rechecks_port1",
        "machine": lambda m: clones(m, lambda m: ch340(m, "ttyUSB2")),
        "before": CLONE_PORT1,
        "args": ["2", "/dev/ttyUSB2"],
        "after": "s19load-port1 ttyUSB0\ns19load-port2 ttyUSB2",
        "status": 0,
        "out": ["port 1's rule matches 2 adapters (/dev/ttyUSB0 and /dev/ttyUSB1): port 1 is now "
                "/dev/ttyUSB0 by the USB socket it was in when assigned",
                "/dev/s19load-port2 is now /dev/ttyUSB2"],
        "rules": HEADER + by_socket(1, "ttyUSB0", "1:1.0") + by_socket(2, "ttyUSB2", "3:1.0") + FOOTER,
        "udevadm": APPLIED,
    },
    {"name": "clone.socket_unknown", "machine": lambda m: clones(m, lambda m: ch340(m, "ttyUSB2")),
     "before": CLONE_PORT1.replace(", in the USB socket pci-0000:00:14.0-usb-0:1:1.0", ""),
     "args": ["2", "/dev/ttyUSB2"], "status": 1,
     "line": "s19load-port: port 1's rule matches 2 adapters (/dev/ttyUSB0 and /dev/ttyUSB1): nothing "
     "changed; say which is port 1 first: sudo s19load-port 1 DEVICE"},
    # The ports of one interface (mxuport): the socket is the same, the
    # port within it tells them apart. Each rule matches one tty.
    {
        "name": "one_interface.by_socket",
        "machine": lambda m: m.usb("ttyUSB0", "110a", "1250", "UPort 1250", None, driver="mxuport",
                                   manufacturer="Moxa", ports=2),
        "before": HEADER + by_socket(1, "ttyUSB0", "1:1.0") + DEFAULT2 + FOOTER,
        "args": ["2", "/dev/ttyUSB1"],
        "after": "s19load-port2 ttyUSB1",
        "status": 0,
        "out": ["/dev/s19load-port2 is now /dev/ttyUSB1"],
        "rules": HEADER + by_socket(1, "ttyUSB0", "1:1.0") + by_socket(2, "ttyUSB1", "1:1.0", "1") + FOOTER,
        "udevadm": APPLIED,
    },
    {
        "name": "one_interface.by_serial",
        "machine": lambda m: m.usb("ttyUSB0", "110a", "1250", "UPort 1250", "MX7E2A1", driver="mxuport",
                                   manufacturer="Moxa", ports=2),
        "args": ["1", "/dev/ttyUSB1"],
        "after": "s19load-port1 ttyUSB1",
        "status": 0,
        "rules": HEADER + by_serial(1, "ttyUSB1", "MX7E2A1", "1:1.0", port_number="1", ids="110a:1250")
        + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    },
    {
        # A dual-port chip: two interfaces of one USB device, one serial
        # number, which is no other adapter's.
        "name": "dual_port_by_serial",
        "machine": lambda m: m.usb("ttyUSB0", "0403", "6010", "Dual RS232-HS", "FT2232X1", interfaces=2),
        "args": ["1", "/dev/ttyUSB1"],
        "after": "s19load-port1 ttyUSB1",
        "status": 0,
        "rules": HEADER + by_serial(1, "ttyUSB1", "FT2232X1", "1:1.1", interface="01", ids="0403:6010")
        + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    },
    {
        "name": "pty_listed",
        "machine": lambda m: (laptop(m), m.pty(3), m.link("s19load-port1", "pts/3"),
                              m.link("s19load-port2", "pts/4")),
        "args": [],
        "status": 0,
        "out": ["port 1: /dev/pts/3, a pseudo-terminal (a linemon --pty?)\n",
                "port 2: none (/dev/s19load-port2 leads to /dev/pts/4, which is not there; "
                "sudo s19load-port 2 DEVICE makes one)\n"],
    },
    {
        # UARTs at ttyS0 and ttyS2: the empty slots are named as a set.
        "name": "empty_slots",
        "machine": lambda m: [m.uart(f"ttyS{n}", **({} if n in (0, 2) else dict(
            driver="serial8250", uart_type="0", where="platform/serial8250"))) for n in range(6)],
        "args": [],
        "status": 0,
        "out": ["(4 ttyS nodes have no UART behind them: ttyS1, ttyS3 to ttyS5)\n"],
    },
    {
        # Nothing to change: said, and no udev asked (none may be running).
        "name": "default_unchanged",
        "machine": laptop,
        "args": ["1", "--default"],
        "status": 0,
        "out": ["/dev/s19load-port1 is already the default, the on-board UART /dev/ttyS0: nothing to change"],
        "rules": None,
        "udevadm": "",
    },
    {
        # A temporary file left by a run that was killed does not stop the next.
        "name": "temporary_left_over",
        "machine": ft232,
        "plant": {"rules.d/.61-s19load-ports.rules.new": "# half a fi"},
        "args": ["1"],
        "after": "s19load-port1 ttyUSB0",
        "status": 0,
        "rules": HEADER + by_serial(1, "ttyUSB0", "A10KZ3PB", "1:1.0") + DEFAULT2 + FOOTER,
        "udevadm": APPLIED,
    },
    {
        # No room for the file (ulimit -f 0): the earlier one stays whole.
        "name": "write_fails",
        "machine": lambda m: (ch340(m), ft232(m, "ttyUSB1")),
        "before": HEADER + DEFAULT1 + by_socket(2, "ttyUSB0", "1:1.0") + FOOTER,
        "args": ["1", "/dev/ttyUSB1"],
        "file_size_limit": 0,
        "status": 1,
        "out": ["s19load-port: cannot write rules.d/61-s19load-ports.rules: File too large"],
        "rules": "same",
        "udevadm": "",
    },
    {"name": "refused.both_ports", "machine": ft232, "args": ["2", "/dev/ttyUSB0"], "status": 1,
     "before": HEADER + by_serial(1, "ttyUSB0", "A10KZ3PB", "1:1.0") + DEFAULT2 + FOOTER,
     "line": "s19load-port: /dev/ttyUSB0 is port 1: one device cannot be both ports (make port 1 "
     "another first: sudo s19load-port 1 DEVICE)"},
    {"name": "refused.both_ports_default", "machine": laptop, "args": ["2", "/dev/ttyS0"], "status": 1,
     "line": "s19load-port: /dev/ttyS0 is port 1: one device cannot be both ports (make port 1 "
     "another first: sudo s19load-port 1 DEVICE)"},
    {"name": "refused.extra_argument", "machine": ft232, "args": ["1", "/dev/ttyUSB0", "/dev/ttyS0"],
     "status": 2, "line": "s19load-port: one DEVICE at most, not /dev/ttyS0 as well (s19load-port --help)"},
    {"name": "refused.empty_device", "machine": ft232, "args": ["1", ""], "status": 2,
     "line": "s19load-port: DEVICE is empty (s19load-port --help)"},
    {"name": "refused.bare_name", "machine": ft232, "args": ["1", "ttyUSB0"], "status": 2,
     "line": "s19load-port: DEVICE is a path: /dev/ttyUSB0? (s19load-port --help)"},
    {"name": "refused.foreign_file", "machine": ft232, "args": ["1"], "status": 1,
     "before": 'KERNEL=="ttyUSB0", SYMLINK+="s19load-port1"\n',
     "line": "s19load-port: rules.d/61-s19load-ports.rules was not written by s19load-port: nothing "
     "changed (move it away to let s19load-port write its own)"},
]


def run_case(program, work, case):
    root = work / case["name"]
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    machine = Machine(root)
    case["machine"](machine)
    if "after" in case:
        (root / "links-after").write_text(case["after"] + "\n")
    rules = root / "rules.d/61-s19load-ports.rules"
    if "before" in case:
        rules.write_text(case["before"])
    for path, text in case.get("plant", {}).items():
        (root / path).write_text(text)
    limit = case.get("file_size_limit")
    env = dict(os.environ)
    env.pop("S19LOAD_PORT_TEST_ADMIN", None)
    if case.get("admin", True):
        env["S19LOAD_PORT_TEST_ADMIN"] = "1"
    got = subprocess.run([str(program)] + case["args"], cwd=root, env=env, capture_output=True,
                         timeout=30, preexec_fn=None if limit is None else
                         lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    out = got.stdout.decode(errors="replace") + got.stderr.decode(errors="replace")
    problems = []
    if got.returncode != case["status"]:
        problems.append(f"status {got.returncode}, want {case['status']}")
    if "exact" in case and got.stdout.decode(errors="replace") != case["exact"]:
        problems.append(f"the listing differs; want:\n{case['exact']}")
    if "line" in case:
        want = case["line"] + "\n"
        if got.stderr.decode() != want or got.stdout:
            problems.append(f"want exactly one line on standard error:\n{want}")
        case = dict(case, rules="same" if "before" in case else None, udevadm="")
    for line in case.get("out", []):
        if line not in out:
            problems.append(f"no {line!r}")
    if "rules" in case:
        want = case["before"] if case["rules"] == "same" else case["rules"]
        have = rules.read_text() if rules.exists() else None
        if have != want:
            problems.append(f"rules file:\n{have}\nwant:\n{want}")
        leftovers = [p.name for p in (root / "rules.d").iterdir() if p.name != rules.name]
        if leftovers:
            problems.append(f"other files in rules.d: {leftovers}")
    if "udevadm" in case:
        log = root / "udevadm.log"
        have = log.read_text() if log.exists() else ""
        if have != case["udevadm"]:
            problems.append(f"udevadm was called:\n{have}want:\n{case['udevadm']}")
    if problems:
        print(f"{case['name']}: FAILED\n{out}" + "\n".join(problems) + "\n")
        return False
    print(f"{case['name']}: ok")
    return True


def package_rule():
    """The package's rule names the ports as s19load-port's defaults do."""
    package = Path(__file__).resolve().parents[3] / "packaging/linux/61-s19load-ports.rules"
    def rule_lines(text):
        # Continued lines joined; the lines that mark a UART or make a link.
        return [l for l in text.replace("\\\n", "").splitlines()
                if "SYMLINK" in l or "S19LOAD_ONBOARD" in l]
    lines = rule_lines(package.read_text())
    want = rule_lines(HEADER + DEFAULT1 + DEFAULT2)
    if lines != want:
        print(f"package_rule: FAILED\n{package.name} names the ports by\n" + "\n".join(lines)
              + "\nwant s19load-port's defaults\n" + "\n".join(want))
        return False
    print("package_rule: ok")
    return True


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    program, work = Path(argv[0]).resolve(), Path(argv[1])
    work.mkdir(parents=True, exist_ok=True)
    (work / "udevadm").write_text(UDEVADM)
    (work / "udevadm").chmod(0o755)
    results = [run_case(program, work, case) for case in CASES] + [package_rule()]
    print(f"{results.count(True)} of {len(results)} cases passed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
