#!/usr/bin/env python3
"""The Windows zip and setup program under Wine (tests/wine/wine.py's prefix).

  wine_setup.py PACKAGE_TEST_DIR VERSION LINEMON CASE_DIR

PACKAGE_TEST_DIR is what tests/package/windows_package_test.sh leaves: the
zip and setup program of first/, older-setup.exe (a build for other ports
with a lower version) and first/setup-files/README.txt, the README.txt
of an installed copy. LINEMON is the Linux linemon, CASE_DIR a case of
tests/cases whose files the board folder holds.

In one prefix, in this order: path_entry.exe, the setup program's PATH
helper, on a table of PATH values; the zip unpacked as its README.txt says, and
every command that README.txt shows at a prompt run as written; the older
setup program and then this one installed silently over it, and this one
again over a copy without the records of what it made: the files are this
build's, PATH names the folder once, the
uninstaller is registered; the installed README.txt's commands, the
programs found through PATH; a silent uninstall: no file left, PATH as it
was (an entry put there before the install and one put after it survive),
no uninstall key; /D= into another folder, whose README.txt names it, and
into a third, which takes the copy in the second folder away; a folder
that was there and on PATH before the install, which neither the
uninstaller nor an upgrade elsewhere takes away or off PATH, and a file of
the user's in it that the uninstaller leaves; the folders refused with
status 2 and nothing changed: one holding another program's files, one
that cannot be made, a /D= in quotes; the uninstall of the last copy,
which takes away the folder above it that the setup made; a /D= in lower
case or with a closing blank, refused with a line in the log that says so;
and what an administrator's scripts do (deploys, below). RECORD_COMMAND is
tests/wine/record_command.cpp's program, which stands for icacls.exe.
"""
import os
import re
import subprocess
import sys
import threading
import time
import zipfile
from pathlib import Path

import wine

ENVIRONMENT = r"HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\s19load"
DEFAULT_DIR = r"C:\Program Files\s19load"
PROMPT = re.compile(r"^ +(C:\\[^>]*)> (.+)$", re.M)
UNINSTALL_TIMEOUT = 60  # seconds for the uninstaller's copy of itself to finish


class Checker:
    def __init__(self, prefix, work, version, linemon, case):
        self.prefix = prefix
        self.work = work
        self.version = version
        self.linemon = linemon
        self.case = case
        self.problems = []
        self.env = {}  # for every run

    def fail(self, what):
        print(what)
        self.problems.append(what)

    def unix(self, windows_path):
        """The prefix's file of a path on C:."""
        parts = windows_path.rstrip("\\").split("\\")
        assert parts[0].upper() == "C:", windows_path
        return self.prefix.prefix.joinpath("drive_c", *parts[1:])

    def run(self, exe, args=(), ports=(), env=None):
        return self.prefix.run(exe, self.work, ports=ports, args=list(args),
                               env=dict(self.env, **(env or {})))

    def tool(self, exe, args, ports=()):
        """A Wine tool (reg, cmd), which always prints something: a run that
        printed nothing, or only Wine's own complaint, was not started (Wine,
        now and then, on a busy machine) and is started again, twice at
        most."""
        for _ in range(3):
            run = self.run(exe, args, ports)
            if (run.out or run.err) and not run.err.startswith(b"wine:"):
                break
        return run

    def key(self, key):
        """The values of a registry key as reg.exe shows them, {name: text};
        {} when the key is missing."""
        run = self.tool("reg", ["query", key])
        text = run.out.decode("utf-8", "replace")
        return dict(re.findall(r"^ +(\S+) +REG_\w+ +(.*?)\r?$", text, re.M)) \
            if run.status == 0 else {}

    def path(self):
        """PATH, which must have kept its type."""
        run = self.tool("reg", ["query", ENVIRONMENT, "/v", "Path"])
        match = re.search(r"^ +Path +(REG_\w+) +(.*?)\r?$", run.out.decode("utf-8", "replace"),
                          re.M)
        if run.status != 0 or not match:
            self.fail(f"no PATH: status {run.status}, {run.out!r}, {run.err!r}")
            return None
        if match.group(1) != "REG_EXPAND_SZ":
            self.fail(f"PATH is {match.group(1)}")
        return match.group(2)

    def set_path(self, value):
        run = self.tool("reg", ["add", ENVIRONMENT, "/v", "Path", "/t", "REG_EXPAND_SZ",
                                "/d", value, "/f"])
        if run.status != 0:
            self.fail(f"reg add Path: status {run.status}, {run.err!r}")

    def setup(self, exe, *args, status=0, env=None):
        run = self.run(exe, ["/S", *args], env=env)
        if run.status != status or run.out or run.err:
            self.fail(f"{exe.name} /S {' '.join(args)}: status {run.status}, not {status}, "
                      f"{run.out!r}, {run.err!r}")

    def files_are(self, folder, zip_dir, readme):
        """The folder holds what the zip does, with readme (written for the
        default folder) as README.txt naming this folder, the uninstaller and
        what the Explorer menu runs."""
        want = {p.relative_to(zip_dir): p.read_bytes() for p in zip_dir.rglob("*") if p.is_file()}
        want[Path("README.txt")] = readme.read_bytes().replace(DEFAULT_DIR.encode(),
                                                               folder.encode())
        unix = self.unix(folder)
        got = {p.relative_to(unix): p for p in unix.rglob("*") if p.is_file()} \
            if unix.is_dir() else {}
        if set(got) != set(want) | {Path("uninstall.exe"), Path("run_in_folder.exe")}:
            self.fail(f"{folder} holds {sorted(map(str, got))}")
        for name, data in want.items():
            if name in got and got[name].read_bytes() != data:
                self.fail(f"{folder}\\{name} is not this build's")

    def commands(self, readme):
        """Runs the commands README.txt shows at a prompt, each in the prompt's
        folder, in one cmd; checks what each printed and sent. A receive
        needs a second adapter as the target: not run."""
        commands = [(d, c) for d, c in PROMPT.findall(readme.read_text())
                    if not re.search(r"\bCOM\d", c)]
        lines = ["@echo off"]
        for folder, command in commands:
            # cmd's "Can't recognize" line of a start that Wine failed is
            # dropped below.
            lines += [f'cd /d "{folder}"', "echo ---", *wine.batch_lines(command)]
            lines.append("echo status %errorlevel%")
        (self.unix(r"C:\readme.bat")).write_text("\r\n".join(lines) + "\r\n", newline="")
        run = self.tool("cmd", ["/c", r"C:\readme.bat"], ports=(1, 2))
        outputs = run.out.split(b"---\r\n")[1:]
        err = re.sub(rb"Can't recognize '[^'\r\n]*' as an internal or external command, or "
                     rb"batch script\.\r?\n", b"", run.err)
        if err or len(outputs) != len(commands):
            self.fail(f"{readme.name}: status {run.status}, {run.err!r}, {run.out!r}")
            return
        expect = self.case / "expect"
        want_line = bytes.fromhex((expect / "loadall1.line").read_text())
        sent = 0
        for (folder, command), out in zip(commands, outputs):
            words = command.split()
            program = words[0].split("\\")[-1]
            want, status = b"", 0
            if program == "loadall1":
                want = (expect / "loadall1.console").read_bytes()
                sent += 1
            elif program == "linemon":
                # The case's files have faults for check to find: status 1.
                got = subprocess.run([self.linemon, *words[1:]], cwd=self.unix(folder),
                                     stdout=subprocess.PIPE)
                want, status = got.stdout.replace(b"\n", b"\r\n"), got.returncode
            want += f"status {status}\r\n".encode()
            if out != want:
                self.fail(f"{readme.name}: {folder}> {command}: {out!r}, not {want!r}")
        if sent != 1 or run.ports[1] != want_line:
            self.fail(f"{readme.name}: {sent} loadall1 runs, COM1 {run.ports[1].hex(' ')}")

    def installed(self, folder, path_before, zip_dir, readme, made=1):
        """One copy in folder, on PATH once after path_before, registered
        with what it made: made folders (the folder and those missing above
        it), and the PATH entry; a folder not made (there and on PATH
        before) leaves PATH as it was."""
        self.files_are(folder, zip_dir, readme)
        want_path = f"{path_before};{folder}" if made else path_before
        path = self.path()
        if path != want_path:
            self.fail(f"PATH {path!r} after installing into {folder}, not {want_path!r}")
        uninstaller = f'"{folder}\\uninstall.exe"'
        want = {"DisplayName": "s19load", "DisplayVersion": self.version,
                "DisplayIcon": f"{folder}\\uninstall.exe,0",
                "Publisher": "The s19load authors", "InstallLocation": folder,
                "UninstallString": uninstaller, "QuietUninstallString": uninstaller + " /S",
                "PathEntryAdded": f"0x{made > 0:d}", "FolderMade": f"0x{made:x}"}
        got = self.key(UNINSTALL)
        for name, value in want.items():
            if got.get(name) != value:
                self.fail(f"uninstall key: {name} {got.get(name)!r}, not {value!r}")
        size = got.get("EstimatedSize")
        if size is None or not 1000 < int(size, 16) < 20000:
            self.fail(f"uninstall key: EstimatedSize {size} (KB)")

    def uninstall(self, folder, path_after, left=()):
        """The silent uninstall: the folder gone, or holding only the files
        left, each as it was; PATH path_after; no key."""
        unix = self.unix(folder)
        kept = {name: (unix / name).read_bytes() for name in left}
        run = self.run(unix / "uninstall.exe", ["/S"])
        files = set()
        deadline = time.monotonic() + UNINSTALL_TIMEOUT
        while time.monotonic() < deadline:
            files = {str(p.relative_to(unix)) for p in unix.rglob("*")} if unix.exists() else set()
            if files == set(kept) and (kept or not unix.exists()):
                break
            time.sleep(0.1)
        if run.status != 0 or files != set(kept):
            self.fail(f"uninstall.exe /S in {folder}: status {run.status}; left {sorted(files)}")
        for name, data in kept.items():
            if (unix / name).is_file() and (unix / name).read_bytes() != data:
                self.fail(f"the uninstall in {folder} changed {name}")
        path = self.path()
        if path != path_after:
            self.fail(f"PATH {path!r} after the uninstall in {folder}, not {path_after!r}")
        if self.key(UNINSTALL):
            self.fail(f"the uninstall key is still there after the uninstall in {folder}")


# (PATH before, action, folder, PATH after) for path_entry.exe; "" after:
# the same as before, which for add is status 4 (nothing added).
LONG = ";".join(f"C:\\Tools\\t{i:03}" for i in range(150))  # past NSIS's 1024 characters
PATH_EDITS = [
    ("A;B", "add", r"C:\X", r"A;B;C:\X"),
    ("", "add", r"C:\X", r"C:\X"),
    ("A;B;", "add", r"C:\X", r"A;B;;C:\X"),
    (r"A;c:\x\;B", "add", r"C:\X", ""),
    (r'A;"C:\X";B', "add", r"C:\X", ""),
    (r"A;%SystemDrive%\X", "add", r"C:\X", ""),
    (LONG, "add", r"C:\X", LONG + r";C:\X"),
    (LONG + r";C:\X", "remove", r"C:\X", LONG),
    (r"C:\X;A;c:\x\;B;C:\X", "remove", r"C:\X", "A;B"),
    (r"A;B;;C:\X", "remove", r"C:\X", "A;B;"),
    (r"A;C:\X\Y;C:\XY;B", "remove", r"C:\X", ""),
    (r"%SystemDrive%\X;A", "remove", r"C:\X", "A"),
    ("A;B", "remove", r"C:\X", ""),
]


def path_edits(c, path_entry):
    """path_entry.exe on PATH_EDITS; PATH as it was afterwards."""
    original = c.path()
    for before, action, folder, after in PATH_EDITS:
        c.set_path(before)
        run = c.run(path_entry, [action, folder])
        got = c.path()
        status = 4 if action == "add" and not after else 0
        if run.status != status or got != (after or before):
            short = before if len(before) < 60 else f"{before[:20]}...{before[-20:]}"
            c.fail(f"path_entry {action} {folder} on {short!r}: status {run.status}, "
                   f"not {status}, PATH {got!r}")
    c.set_path(original)


def log_lines(c):
    """The lines of the setup program's log in %TEMP%, which the README
    names; emptied."""
    lines = []
    for log in c.prefix.prefix.glob("drive_c/users/*/Temp/s19load-setup.log"):
        lines += log.read_text(errors="replace").splitlines()
        log.unlink()
    return lines


def refused_as_written(c, setup):
    """A /D= in lower case, or with a blank at its end, is refused with a
    message that says so, in the log."""
    log_lines(c)
    for given, says in ((r"/d=C:\Deploy\s19load", "write /D= in capitals"),
                        ("/D=C:\\Deploy\\s19load ", "ends in a blank")):
        c.setup(setup, given, status=2)
        lines = log_lines(c)
        if len(lines) != 1 or "status 2" not in lines[0] or says not in lines[0]:
            c.fail(f"{given!r}: the log holds {lines}, not one line that says {says!r}")
    if c.unix(r"C:\Deploy").exists():
        c.fail(r"C:\Deploy made by a refused install")


# What the setup program runs for the folder's permissions, {folder} its
# path: owner and list, by SID.
ICACLS = [r'"C:\windows\system32\icacls.exe" "{folder}" /setowner *S-1-5-32-544 /Q',
          r'"C:\windows\system32\icacls.exe" "{folder}" /inheritance:r /grant:r '
          r"*S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /Q"]


def deploys(c, setup, before, zip_dir, readme):
    """What an administrator's scripts do, with icacls.exe replaced by
    record_command.exe (RECORD_COMMAND), which Wine's own would be run
    instead of but for the override: the permissions set on a /D= folder
    and on an empty folder made beforehand; an uninstall /S and a setup /S
    at once; two setups at once; /MENU after a copy without the menu; and
    the statuses of a PATH that cannot be changed (3) and of permissions
    that cannot be set (5), each with its line in the log."""
    icacls = c.unix(r"C:\windows\system32\icacls.exe")
    icacls.unlink()  # a hard link into the template
    icacls.write_bytes(Path(os.environ["RECORD_COMMAND"]).read_bytes())
    c.env = {"WINEDLLOVERRIDES": wine.WINE_ENV["WINEDLLOVERRIDES"] + ";icacls.exe=n"}
    commands = c.unix(r"C:\commands.txt")

    def ran(folder):
        got = commands.read_text().splitlines() if commands.exists() else []
        commands.unlink(missing_ok=True)
        want = [line.format(folder=folder) for line in ICACLS]
        if got != want:
            c.fail(f"the setup into {folder} ran {got}, not {want}")

    tools = r"C:\Deploy\s19load"
    c.setup(setup, f"/D={tools}")
    c.installed(tools, before, zip_dir, readme, made=2)
    ran(tools)
    # The usual deploy script: the uninstaller returns while its copy in
    # %TEMP% is at work, and the setup must wait for it.
    run = c.run(c.unix(tools) / "uninstall.exe", ["/S"])
    c.setup(setup, f"/D={tools}")
    if run.status != 0:
        c.fail(f"uninstall.exe /S: status {run.status}")
    c.installed(tools, before, zip_dir, readme, made=2)
    commands.unlink(missing_ok=True)
    # Two at once: the second waits for the first.
    runs = [None, None]
    threads = [threading.Thread(target=lambda i=i: runs.__setitem__(i, c.prefix.run(
        setup, c.work, ports=(), links=False, args=["/S", f"/D={tools}"], env=c.env)))
        for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if [r.status for r in runs] != [0, 0]:
        c.fail(f"two setups at once: status {[r.status for r in runs]}")
    c.installed(tools, before, zip_dir, readme, made=2)
    commands.unlink(missing_ok=True)
    # /MENU turns the menu back on.
    menu_key = r"HKLM\Software\Classes\Directory\shell\s19load"
    for option, want in (("/NOMENU", "0x0"), ("/MENU", "0x1")):
        c.setup(setup, option, f"/D={tools}")
        got = c.key(UNINSTALL).get("ExplorerMenu")
        if got != want or bool(c.key(menu_key)) != (want == "0x1"):
            c.fail(f"{option}: ExplorerMenu {got}, menu {'there' if c.key(menu_key) else 'gone'}")
    commands.unlink(missing_ok=True)
    # A folder a student made beforehand, empty: it gets the permissions
    # too (and the copy in C:\Deploy goes).
    empty = r"C:\Empty"
    c.unix(empty).mkdir()
    c.setup(setup, f"/D={empty}")
    ran(empty)
    log_lines(c)
    # PATH of a type no one can append to: installed, status 3.
    path = c.path()
    c.tool("reg", ["add", ENVIRONMENT, "/v", "Path", "/t", "REG_DWORD", "/d", "1", "/f"])
    c.setup(setup, f"/D={empty}", status=3)
    c.set_path(path)
    if not (c.unix(empty) / "loadall1.exe").is_file():
        c.fail(r"status 3, but nothing in C:\Empty")
    # Permissions that cannot be set: nothing installed, status 5.
    c.setup(setup, r"/D=C:\Other\s19load", status=5, env={"RECORD_STATUS": "5"})
    if c.unix(r"C:\Other").exists():
        c.fail(r"C:\Other is there after an install refused for its permissions")
    lines = log_lines(c)
    if len(lines) != 2 or "status 3" not in lines[0] or "status 5" not in lines[1]:
        c.fail(f"the log after statuses 3 and 5: {lines}")


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    package_dir, version, linemon, case = argv
    package_dir, linemon, case = (Path(a).resolve() for a in (package_dir, linemon, case))
    name = f"s19load-{version}-windows-x64"
    first = package_dir / "first"
    setup, older = first / f"{name}-setup.exe", package_dir / "older-setup.exe"
    setup_readme = first / "setup-files" / "README.txt"
    with wine.scratch() as tmp:
        tmp = Path(tmp)
        work = tmp / "work"
        work.mkdir()
        with wine.Prefix(tmp) as prefix:
            c = Checker(prefix, work, version, linemon, case)
            board = c.unix(r"C:\board")
            board.mkdir()
            for f in (case / "files").iterdir():
                (board / f.name).write_bytes(f.read_bytes())

            # Extract All into C:\ gives C:\<name>\.
            with zipfile.ZipFile(first / f"{name}.zip") as z:
                z.extractall(c.unix("C:\\"))
            zip_dir = c.unix(f"C:\\{name}")
            c.commands(zip_dir / "README.txt")

            path_edits(c, first / "setup-files" / "path_entry.exe")
            before = c.path() + r";C:\Before"
            c.set_path(before)
            c.setup(older)
            c.setup(setup)
            c.installed(DEFAULT_DIR, before, zip_dir, setup_readme)
            # Over a copy from before the records, which made the folder and
            # the entry.
            for name in ("PathEntryAdded", "FolderMade"):
                run = c.tool("reg", ["delete", UNINSTALL, "/v", name, "/f"])
                if run.status != 0:
                    c.fail(f"reg delete {name}: status {run.status}, {run.err!r}")
            c.setup(setup)
            c.installed(DEFAULT_DIR, before, zip_dir, setup_readme)
            c.commands(c.unix(DEFAULT_DIR) / "README.txt")

            # Ours is no longer the last entry.
            before += r";C:\Later"
            c.set_path(c.path() + r";C:\Later")
            c.uninstall(DEFAULT_DIR, before)

            c.setup(setup, r"/D=C:\Tools\s19load")
            c.installed(r"C:\Tools\s19load", before, zip_dir, setup_readme, made=2)
            c.commands(c.unix(r"C:\Tools\s19load") / "README.txt")
            # Into another folder (a /D= with a blank would reach the setup
            # program in quotes, which it does not take): the copy in C:\Tools
            # goes.
            c.setup(setup, r"/D=C:\Apps\s19load")
            c.installed(r"C:\Apps\s19load", before, zip_dir, setup_readme, made=2)
            if c.unix(r"C:\Tools").exists():
                c.fail(r"C:\Tools, which the setup made, is still there after installing elsewhere")

            # A folder that was there and on PATH before is not the setup's to
            # take away: not by the uninstaller, nor by an upgrade elsewhere.
            own = c.unix(r"C:\Own")
            own.mkdir()
            c.set_path(c.path() + r";C:\Own")
            c.setup(setup, r"/D=C:\Own")
            c.installed(r"C:\Own", before + r";C:\Own", zip_dir, setup_readme, made=0)
            # A file of the user's in it stays.
            (own / "mine.s19").write_bytes(b"S9030000FC\r\n")
            c.uninstall(r"C:\Own", before + r";C:\Own", left=["mine.s19"])
            (own / "mine.s19").unlink()
            c.setup(setup, r"/D=C:\Own")
            c.setup(setup, r"/D=C:\Apps\s19load")
            c.installed(r"C:\Apps\s19load", before + r";C:\Own", zip_dir, setup_readme, made=2)
            if not own.is_dir() or list(own.iterdir()):
                c.fail(r"C:\Own after the upgrade into C:\Apps: "
                       f"{sorted(p.name for p in own.iterdir()) if own.is_dir() else 'gone'}")
            before += r";C:\Own"

            # Refused, changing nothing: a folder with another program's
            # files, one that cannot be made (no such drive, a file in the
            # way), a /D= in quotes.
            tools = c.unix(r"C:\Tools")
            tools.mkdir(exist_ok=True)
            (tools / "README.txt").write_bytes(b"another program's\r\n")
            (c.unix(r"C:\Blocker")).write_bytes(b"")
            for folder in (r"C:\Tools", r"Q:\Nowhere\s19load", r"C:\Blocker\s19load",
                           r"C:\My Tools\s19load"):
                c.setup(setup, f"/D={folder}", status=2)
            names = sorted(p.name for p in tools.iterdir())
            if names != ["README.txt"] or \
                    (tools / "README.txt").read_bytes() != b"another program's\r\n":
                c.fail(rf"C:\Tools after the refused installs: {names}")
            for folder in (DEFAULT_DIR, r"C:\My Tools"):
                if c.unix(folder).exists():
                    c.fail(f"{folder} made by a refused install")
            c.installed(r"C:\Apps\s19load", before, zip_dir, setup_readme, made=2)
            # The uninstaller takes C:\Apps too, which the setup made.
            c.uninstall(r"C:\Apps\s19load", before)
            if c.unix(r"C:\Apps").exists():
                c.fail(r"C:\Apps, which the setup made, is still there after the uninstall")
            refused_as_written(c, setup)
            deploys(c, setup, before, zip_dir, setup_readme)
            problems = c.problems
        problems += wine.server_problems(prefix)
    print(f"zip, setup, upgrade, uninstall and /D=: {len(problems)} problems" if problems
          else "zip, setup, upgrade, uninstall and /D=: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
