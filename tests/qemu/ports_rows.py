#!/usr/bin/env python3
"""The ports of the released packages in a Linux guest under QEMU: the
package's udev rule, what the package runs on install and removal, and
s19load-port, with Debian's own udev daemon and the model USB chips.

  ports_rows.py --cache DIR --bin DIR --model PATH --package DIR --udevadm PATH
                --cases DIR --results FILE boot|ROW...

The guest runs this machine's systemd-udevd (the udev package's, with its
shared libraries), started in the initramfs as Debian's initramfs starts it,
with udev's own 50-udev-default.rules and 60-serial.rules. The programs are
static builds with the release's settings (/dev/s19load-port1 and 2) and a
static s19load-port, all in --bin. One boot ("boot") runs every step in turn
and keeps the results in FILE; each row judges its part:

  package       before the rule nothing is linked; the rule installed and
                the package's postinst run (udevadm reload, trigger and
                settle), port 1 is ttyS0 and port 2 ttyS1; at the end, postrm
                purge: the links and s19load-port's file go
  default       loadall2 sends the case exactly on ttyS1 through the link; the
                rule with ttyS3 and ttyS2, which have no UART, in place of
                ttyS0 and ttyS1 links none
  by_path       a CH340 model, no serial number: "sudo s19load-port 1" with no
                DEVICE says it is port 1 in this USB socket; loadall1 sends
                the case exactly through /dev/s19load-port1
  replug        the gadget unbound: the link goes, loadusr1's message names
                s19load-port; bound again: the link comes back, the run is exact
  two_adapters  an FT232 model with a serial number beside it: no DEVICE is
                refused with both listed
  by_serial     the FT232 made port 2 by its by-id name, matched by its serial
                number; loadusr2 sends the case exactly; port 1 kept
  reset         "s19load-port 1 --default": port 1 is ttyS0 again, port 2 kept
  refused       the console, a pseudo-terminal and a user who is not root:
                refused with one line each, the rules file unchanged
  no_chip       a port that is ttyS2, with no UART behind it: the message says
                no chip answers there and names s19load-port
s19load-port never opens a device: each model sees its port opened only by
the programs' runs.

A second boot ("boot_clones") has two FT232 models that report one serial
number, as cheap clones do, B plugged in after "sudo s19load-port 1" made A
port 1:
  clones           a serial number many adapters share (A50285BI): port 1 is
                   A's USB socket; loadusr1 sends to A exactly, and again
                   after "s19load-port 1 DEVICE"; B never gets a byte
  clones.unlisted  one no list holds: loadusr1 sends to A exactly or to
                   neither, with a line that says why; "s19load-port 2"
                   re-checks port 1 and ties it to A's socket; after
                   "s19load-port 1 DEVICE" to A exactly; B never gets a byte
"""
import argparse
import json
import sys
import tempfile
from pathlib import Path

import guest as qemu_guest
import model_rows

CASE = "all-files"
RULE = "61-s19load-ports.rules"
ETC_RULES = f"/etc/udev/rules.d/{RULE}"
FT232_SERIAL = "S19TEST01"
CLONE_SERIAL = "S19CLONE01"  # on no list of shared serial numbers
USERS = b"root:x:0:0::/:/bin/sh\nnobody:x:65534:65534::/:/bin/sh\n"
GROUPS = b"root:x:0:\ntty:x:5:\ndialout:x:20:\nnogroup:x:65534:\n"
UDEV_RULES = ["50-udev-default.rules", "60-serial.rules"]
GADGET = "/sys/kernel/config/usb_gadget/usb_model"
NO_PORT1 = (b"loadusr1: /dev/s19load-port1: no serial port is port 1: plug the adapter in and run "
            b"sudo s19load-port 1 (s19load-port lists the ports)\n")  # fmt: skip

# What each port is a link to now.
LINKS = b'#!/bin/sh\nfor n in 1 2; do echo "$n $(readlink /dev/s19load-port$n)"; done\n'

NO_CHIP = (b"loadusr1: /dev/s19load-port1: no chip answers at this port: plug the adapter in and "
           b"run sudo s19load-port 1 (s19load-port lists the ports)\n")  # fmt: skip

# udevadm as the package's scripts find it, logging each call.
UDEVADM_LOGGED = b'#!/bin/sh\necho "$*" >> /run/udevadm.log\nexec /bin/udevadm "$@"\n'
# What postinst and postrm ask of udev, in this order.
UDEVADM_CALLS = "control --reload\ntrigger --action=add --subsystem-match=tty\nsettle --timeout=10\n"

START = rf"""
wait_for() {{  # a path to appear (or, with !, to go), then udev to settle
    tries=0
    while [ $tries -lt 200 ]; do
        if [ "$1" = "!" ]; then [ -e "$2" ] || break; else [ -e "$1" ] && break; fi
        usleep 100000
        tries=$((tries + 1))
    done
    udevadm settle --timeout=30
}}
mkdir -p /etc/udev/rules.d /var/run
: > /var/run/utmp
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=30
"""

SCRIPT = START + rf"""
run before links
cp /package/{RULE} /lib/udev/rules.d/{RULE}
run postinst sh -c 'PATH=/logged:$PATH sh /package/postinst configure'
run postinst.udevadm cat /run/udevadm.log
rm /run/udevadm.log
run installed links
cd /cases/{CASE}
run default /bin/loadall2
sed 's/ttyS1/ttyS2/; s/ttyS0/ttyS3/' /package/{RULE} > /etc/udev/rules.d/{RULE}
udevadm control --reload
udevadm trigger --action=add --subsystem-match=tty
udevadm settle --timeout=30
run default.no_uart links
rm /etc/udev/rules.d/{RULE}
udevadm control --reload
udevadm trigger --action=add --subsystem-match=tty
udevadm settle --timeout=30

insmod /lib/modules/dummy_hcd.ko is_high_speed=0 num=2 || say "insmod dummy_hcd failed"
usb_model ch341 --instance 0 /run/ch341.log &
ch341=$!
wait_for /dev/ttyUSB0
run by_path s19load-port 1
run by_path.links links
run by_path.send /bin/loadall1

echo > {GADGET}/UDC
wait_for ! /dev/ttyUSB0
run replug.gone links
run replug.missing /bin/loadusr1
echo dummy_udc.0 > {GADGET}/UDC
wait_for /dev/s19load-port1
run replug.back links
run replug.send /bin/loadusr1

usb_model ft232 --serial {FT232_SERIAL} --instance 1 /run/ft232.log &
ft232=$!
wait_for /dev/ttyUSB1
run two_adapters s19load-port 1
run two_adapters.list s19load-port
run by_serial sh -c 's19load-port 2 /dev/serial/by-id/*{FT232_SERIAL}*'
run by_serial.links links
run by_serial.send /bin/loadusr2
run by_serial.rules cat {ETC_RULES}

run reset s19load-port 1 --default
run reset.links links
run reset.rules cat {ETC_RULES}

run refused.console s19load-port 1 /dev/ttyS0
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
exec 3<>/dev/ptmx
run refused.pty s19load-port 1 /dev/pts/0
exec 3>&-
run refused.user su -s /bin/sh -c 's19load-port 2 /dev/ttyUSB0' nobody
run refused.rules cat {ETC_RULES}

rm /lib/udev/rules.d/{RULE}
run postrm sh -c 'PATH=/logged:$PATH sh /package/postrm purge'
run postrm.udevadm cat /run/udevadm.log
run removed sh -c 'links; ls /etc/udev/rules.d'
ln -s ttyS2 /dev/s19load-port1
run no_chip sh -c 'cat /sys/class/tty/ttyS2/type; /bin/loadusr1'
rm /dev/s19load-port1

kill $ch341 $ft232
wait $ch341 $ft232
run ch341.log cat /run/ch341.log
run ft232.log cat /run/ft232.log
"""


CLONE_GADGETS = " ".join(f"{GADGET}{n}/UDC" for n in ("", "1"))

# Two FT232 models with one serial number; the second plugged in after port
# 1 was made the first. Once with a serial number many share, once with one
# that no list holds.
SCRIPT_CLONES = START + rf"""
cp /package/{RULE} /lib/udev/rules.d/{RULE}
sh /package/postinst configure
insmod /lib/modules/dummy_hcd.ko is_high_speed=0 num=4 || say "insmod dummy_hcd failed"
cd /cases/{CASE}
models=
clone() {{  # WHICH SERIAL INSTANCE, and wait for its tty
    usb_model ft232 --serial $2 --instance $3 /run/$1.log &
    models="$models $!"
    wait_for /dev/ttyUSB$(($3 % 2))
}}
clone listed_a A50285BI 0
run listed.assign s19load-port 1
clone listed_b A50285BI 1
run listed.links links
run listed.send /bin/loadusr1
run listed.tie s19load-port 1 /dev/ttyUSB0
run listed.tied /bin/loadusr1
for udc in {CLONE_GADGETS}; do echo > $udc; done
wait_for ! /dev/ttyUSB0
wait_for ! /dev/ttyUSB1

clone unlisted_a {CLONE_SERIAL} 2
run unlisted.assign s19load-port 1
clone unlisted_b {CLONE_SERIAL} 3
run unlisted.links links
run unlisted.list s19load-port
run unlisted.send /bin/loadusr1
run unlisted.port2 s19load-port 2 /dev/ttyS1
run unlisted.port2.links links
run unlisted.tie s19load-port 1 /dev/ttyUSB0
run unlisted.tied.links links
run unlisted.tied /bin/loadusr1

kill $models
wait $models
for log in listed_a listed_b unlisted_a unlisted_b; do run $log.log cat /run/$log.log; done
"""


def results_path(args, clones):
    path = Path(args.results)
    return path.with_name(path.stem + "-clones" + path.suffix) if clones else path


def boot(args, clones=False):
    results = results_path(args, clones)
    results.unlink(missing_ok=True)
    work = tempfile.TemporaryDirectory(prefix="qemu-ports-")
    guest = qemu_guest.Guest(args.cache, work.name)
    guest.modules = ["usb-common", "usbcore", "usbserial", "ch341", "ftdi_sio"] + model_rows.GADGET_MODULES
    guest.add("/lib/modules/dummy_hcd.ko", guest.kernel / "modules" / "dummy_hcd.ko", 0o644)
    guest.add("/bin/usb_model", args.model)
    for program in ["loadall1", "loadall2", "loadusr1", "loadusr2", "s19load-port"]:
        guest.add(f"/bin/{program}", Path(args.bin) / program)
    guest.add_host_program("/bin/udevadm", args.udevadm)
    guest.add_host_program("/lib/systemd/systemd-udevd", args.udevadm)
    for rule in UDEV_RULES:
        guest.add(f"/lib/udev/rules.d/{rule}", Path("/lib/udev/rules.d") / rule, 0o644)
    package = Path(args.package)
    guest.add(f"/package/{RULE}", package / RULE, 0o644)
    for script in ("postinst", "postrm"):
        guest.add(f"/package/{script}", package / script)
    guest.add("/bin/links", LINKS)
    guest.add("/logged/udevadm", UDEVADM_LOGGED)
    guest.add("/etc/passwd", USERS, 0o644)
    guest.add("/etc/group", GROUPS, 0o644)
    for f in sorted((Path(args.cases) / CASE / "files").iterdir()):
        guest.add(f"/cases/{CASE}/{f.name}", f, 0o644)
    result = guest.boot(SCRIPT_CLONES if clones else SCRIPT)
    work.cleanup()
    kept = {
        "problems": result.problems,
        "console": result.console,
        "ttyS1": {name: r.line.get("ttyS1", b"").hex() for name, r in result.runs.items()},
        "runs": {name: {"status": r.status, "stdout": r.stdout.hex(), "stderr": r.stderr.hex()}
                 for name, r in result.runs.items()},
    }  # fmt: skip
    results.write_text(json.dumps(kept))
    for p in result.problems:
        print(p)
    if result.problems:
        print("--- guest console ---\n" + "\n".join(result.console))
    return 1 if result.problems else 0


class Kept:
    def __init__(self, args, clones=False):
        path = results_path(args, clones)
        if not path.exists():
            sys.exit(f"ports_rows.py: no {path}: the row {'boot_clones' if clones else 'boot'} runs first")
        kept = json.loads(path.read_text())
        self.args = args
        self.console = kept["console"]
        self.ttys1 = {n: bytes.fromhex(v) for n, v in kept["ttyS1"].items()}
        self.runs = {n: (r["status"], bytes.fromhex(r["stdout"]), bytes.fromhex(r["stderr"]))
                     for n, r in kept["runs"].items()}  # fmt: skip
        self.problems = list(kept["problems"])

    def run(self, name):
        if name not in self.runs or self.runs[name][0] is None:
            self.problems.append(f"{name}: no result from the guest")
            return None, b"", b""
        return self.runs[name]

    def out(self, name):
        return self.run(name)[1].decode(errors="replace")

    def expect(self, name, status=0, out=None, contains=(), err=b""):
        got, stdout, stderr = self.run(name)
        if got is None:
            return
        if got != status:
            self.problems.append(f"{name}: exit status {got}, want {status}\n  {stdout!r}\n  {stderr!r}")
        if isinstance(out, str):
            out = out.encode()
        if out is not None and stdout != out:
            self.problems.append(f"{name}: printed\n  {stdout!r}\nwant\n  {out!r}")
        for text in contains:
            if text not in stdout.decode(errors="replace") + stderr.decode(errors="replace"):
                self.problems.append(f"{name}: does not say {text!r}:\n{stdout!r}\n{stderr!r}")
        if err is not None and stderr != err:
            self.problems.append(f"{name}: standard error {stderr!r}, want {err!r}")

    def refused(self, name, listed=False):
        """One line on standard error, status 1, and nothing else unless a
        list of the adapters."""
        got, stdout, stderr = self.run(name)
        if (got != 1 or (stdout and not listed) or stderr.count(b"\n") != 1
                or not stderr.startswith(b"s19load-port: ")):
            self.problems.append(f"{name}: status {got}, {stdout!r}, {stderr!r}; want 1 and one line")
        return stderr.decode(errors="replace")

    def expected(self, program):
        expect = Path(self.args.cases) / CASE / "expect"
        return (bytes.fromhex((expect / f"{program}.line").read_text()),
                (expect / f"{program}.console").read_bytes())  # fmt: skip

    def sent(self, name, program, chip_opens, index):
        """A program's run: status, console, no standard error, and its bytes
        (on ttyS1, or the index-th open of the chip's log)."""
        line, console = self.expected(program)
        self.expect(name, 0, console)
        if chip_opens is None:
            got = self.ttys1.get(name, b"")
        else:
            got = bytes(v for v, _, _ in chip_opens[index]) if index < len(chip_opens) else b""
        if got != line:
            self.problems.append(f"{name}: line\n  got  {got.hex(' ')}\n  want {line.hex(' ')}")

    def chip(self, chip):
        """The bytes of each open of the port in the model's log."""
        log = self.runs.get(f"{chip}.log")
        if not log or log[0] != 0:
            self.problems.append(f"no log from the {chip} model")
            return []
        return [sent for sent in model_rows.parse_log(log[1].decode()) if sent]

    def opens(self, chip):
        log = self.runs.get(f"{chip}.log")
        return log[1].decode().split("\n").count("open") if log else 0

    def finish(self):
        return model_rows.report(self.problems, self.console)


def row_package(k):
    k.expect("before", 0, "1 \n2 \n")
    k.expect("postinst")
    # udev has made the links when postinst ends, as when postrm ends.
    k.expect("postinst.udevadm", 0, UDEVADM_CALLS)
    k.expect("postrm.udevadm", 0, UDEVADM_CALLS)
    k.expect("installed", 0, "1 ttyS0\n2 ttyS1\n")
    k.expect("postrm")
    k.expect("removed", 0, "1 \n2 \n")


def row_default(k):
    k.sent("default", "loadall2", None, 0)
    # The rule's ports put on ttyS3 and ttyS2, which have no UART: no links.
    k.expect("default.no_uart", 0, "1 \n2 \n")


def row_by_path(k):
    k.expect("by_path", 0, contains=[
        "this adapter has no serial number: it is port 1 while it is plugged into this USB socket",
        "/dev/s19load-port1 is now /dev/ttyUSB0"])  # fmt: skip
    k.expect("by_path.links", 0, "1 ttyUSB0\n2 ttyS1\n")
    k.sent("by_path.send", "loadall1", k.chip("ch341"), 0)


def row_replug(k):
    k.expect("replug.gone", 0, "1 \n2 ttyS1\n")
    k.expect("replug.missing", 1, "", err=NO_PORT1)
    k.expect("replug.back", 0, "1 ttyUSB0\n2 ttyS1\n")
    k.sent("replug.send", "loadusr1", k.chip("ch341"), 1)
    # s19load-port opened nothing: the two sends are the port's only opens.
    if k.opens("ch341") != 2:
        k.problems.append(f"the CH340 was opened {k.opens('ch341')} times, want 2 (the sends)")


def row_two_adapters(k):
    text = k.refused("two_adapters", listed=True)
    if "2 USB serial adapters are plugged in" not in text:
        k.problems.append(f"two_adapters: {text!r}")
    listed = k.run("two_adapters")[1].decode(errors="replace")
    for want in ("/dev/ttyUSB0: port 1", "/dev/ttyUSB1: not a port", "serial number: none",
                 f"serial number: {FT232_SERIAL}", "/dev/serial/by-id/", "/dev/serial/by-path/"):
        if want not in listed:
            k.problems.append(f"two_adapters: the list does not say {want!r}:\n{listed}")
    k.expect("two_adapters.list", 0, contains=["/dev/ttyUSB1: not a port",
                                               "/dev/ttyS0: not a port, the system console"])


def row_by_serial(k):
    k.expect("by_serial", 0, contains=["/dev/s19load-port2 is now /dev/ttyUSB1"])
    k.expect("by_serial.links", 0, "1 ttyUSB0\n2 ttyUSB1\n")
    k.sent("by_serial.send", "loadusr2", k.chip("ft232"), 0)
    rules = k.out("by_serial.rules")
    if f'ATTRS{{serial}}=="{FT232_SERIAL}"' not in rules or 'ENV{ID_PATH}=="' not in rules:
        k.problems.append(f"by_serial: the rules file does not match port 2 by its serial and "
                          f"port 1 by its socket:\n{rules}")  # fmt: skip
    if k.opens("ft232") != 1:
        k.problems.append(f"the FT232 was opened {k.opens('ft232')} times, want 1 (the send)")


def row_reset(k):
    k.expect("reset", 0, contains=["/dev/s19load-port1 is now /dev/ttyS0, the on-board UART"])
    k.expect("reset.links", 0, "1 ttyS0\n2 ttyUSB1\n")
    rules = k.out("reset.rules")
    if "the on-board UART ttyS0 (the default)" not in rules or FT232_SERIAL not in rules:
        k.problems.append(f"reset: the rules file does not hold port 1's default and port 2's "
                          f"adapter:\n{rules}")  # fmt: skip


def row_refused(k):
    for name, want in (("refused.console", "the system console"),
                       ("refused.pty", "a pseudo-terminal"),
                       ("refused.user", "only root may change the ports")):  # fmt: skip
        text = k.refused(name)
        if want not in text:
            k.problems.append(f"{name}: {text!r} does not say {want!r}")
    if k.out("refused.rules") != k.out("reset.rules"):
        k.problems.append("refused: the rules file changed")


def row_no_chip(k):
    """A ttyS node with no UART behind it (type 0), as a laptop has."""
    k.expect("no_chip", 1, "0\n", err=NO_CHIP)


def clone_rows(k, which, assign_says, tie_says):
    """A port 1 made when only A was plugged in, then B, the clone."""
    k.expect(f"{which}.assign", 0, contains=[assign_says, "/dev/s19load-port1 is now /dev/ttyUSB0"])
    a = k.chip(f"{which}_a")
    status, stdout, stderr = k.run(f"{which}.send")
    first = 0
    if status == 1 and not stdout:
        # To neither: one line that says why, and the way out.
        if stderr.count(b"\n") != 1 or b"sudo s19load-port 1 DEVICE" not in stderr:
            k.problems.append(f"{which}.send: refused with {stderr!r}: want one line that names "
                              "the devices and sudo s19load-port 1 DEVICE")
    else:
        k.sent(f"{which}.send", "loadusr1", a, 0)
        first = 1
    k.expect(f"{which}.tie", 0, contains=[tie_says, "/dev/s19load-port1 is now /dev/ttyUSB0"])
    k.sent(f"{which}.tied", "loadusr1", a, first)
    if len(a) != first + 1:
        k.problems.append(f"{which}: A got bytes in {len(a)} opens, want {first + 1} (the sends)")
    b = k.chip(f"{which}_b")
    if b:
        k.problems.append(f"{which}: the clone B got {sum(len(o) for o in b)} bytes, want none")


def row_clones(k):
    clone_rows(k, "listed", "is one that many adapters share",
               "is one that many adapters share")
    k.expect("listed.links", 0, "1 ttyUSB0\n2 ttyS1\n")


def row_clones_unlisted(k):
    clone_rows(k, "unlisted", "/dev/s19load-port1 is now /dev/ttyUSB0",
               "another adapter plugged in has the same serial number")
    k.expect("unlisted.list", 0, contains=[
        "its rule matches 2 adapters: /dev/ttyUSB0 and /dev/ttyUSB1 (sudo s19load-port 1 "
        "DEVICE ties port 1 to one USB socket)"])  # fmt: skip
    # Writing port 2 finds port 1's rule on both and ties it to A's socket.
    k.expect("unlisted.port2", 0, contains=[
        "port 1's rule matches 2 adapters (/dev/ttyUSB0 and /dev/ttyUSB1): port 1 is now "
        "/dev/ttyUSB0 by the USB socket it was in when assigned"])  # fmt: skip
    k.expect("unlisted.port2.links", 0, "1 ttyUSB0\n2 ttyS1\n")
    k.expect("unlisted.tied.links", 0, "1 ttyUSB0\n2 ttyS1\n")


CLONE_ROWS = {"clones": row_clones, "clones.unlisted": row_clones_unlisted}

ROWS = {
    "no_chip": row_no_chip,
    "package": row_package,
    "default": row_default,
    "by_path": row_by_path,
    "replug": row_replug,
    "two_adapters": row_two_adapters,
    "by_serial": row_by_serial,
    "reset": row_reset,
    "refused": row_refused,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True, help="the kernel cache of guest.py")
    parser.add_argument("--bin", required=True, help="the guest builds of the programs")
    parser.add_argument("--model", required=True, help="the guest build of usb_model")
    parser.add_argument("--package", required=True, help="the package's rule and scripts")
    parser.add_argument("--udevadm", default="/usr/bin/udevadm", help="udev's program")
    parser.add_argument("--cases", required=True, help="the shared table of cases")
    parser.add_argument("--results", required=True, help="where the boot keeps its results")
    parser.add_argument("rows", nargs="+", choices=["boot", "boot_clones"] + sorted(ROWS) + sorted(CLONE_ROWS))
    args = parser.parse_args()
    if args.rows in (["boot"], ["boot_clones"]):
        return boot(args, clones=args.rows == ["boot_clones"])
    clones = args.rows[0] in CLONE_ROWS
    kept = Kept(args, clones)
    for row in args.rows:
        (CLONE_ROWS if clones else ROWS)[row](kept)
    return kept.finish()


if __name__ == "__main__":
    sys.exit(main())
