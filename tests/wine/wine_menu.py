#!/usr/bin/env python3
"""The setup program's File Explorer menu under Wine (tests/wine/wine.py's prefix).

  wine_menu.py SETUP CASE_DIR

SETUP is the setup program, CASE_DIR a case of tests/cases whose files the
board folder holds. Wine's Explorer draws no such menu, so the rows read
the registry where Windows' Explorer finds the entries, and run each
entry's command as Explorer would: its %V replaced by the folder, started
directly, with no shell in between. In one prefix, in this order: a silent
install, and one over it: the entries on a folder and on a folder's
background, each program run in a board folder whose name holds a blank, an
ampersand and percent signs, sending the case's bytes, printing its report
and waiting for a key; an uninstall that takes the entries away and leaves
another program's beside them; /NOMENU, an upgrade that keeps that choice,
and /NOMENU after /D=.
"""
import re
import sys
from pathlib import Path

import wine
from wine_setup import DEFAULT_DIR, UNINSTALL, Checker

ROOTS = (r"HKLM\Software\Classes\Directory\shell",
         r"HKLM\Software\Classes\Directory\Background\shell")
PROGRAMS = {"loadall1": 1, "loadall2": 2, "loadusr1": 1, "loadusr2": 2}  # program: its COM port
# cmd would expand %PATH%, and take & as the end of a command.
BOARD = r"C:\Board & 100% %PATH%"
PROMPT = b"Press any key to close this window."


def split_command(line):
    """A command line as Windows splits it for a program that takes its
    arguments plainly: blanks apart, quotes around what holds blanks."""
    return [a if a[:1] != '"' else a[1:-1] for a in re.findall(r'"[^"]*"|[^ "]+', line)]


class Menu(Checker):
    def default(self, key):
        """A key's default value; None when missing."""
        return self.key(key).get("(Default)")

    def entries(self, root):
        """{program: command} of our submenu under root; checks the rest of
        each entry."""
        key = rf"{root}\s19load"
        values = self.key(key)
        if values.get("MUIVerb") != "s19load" or values.get("SubCommands") != "":
            self.fail(f"{key}: {values}")
        commands = {}
        for program in PROGRAMS:
            entry = rf"{key}\shell\{program}"
            label = self.key(entry).get("MUIVerb")
            if label != f"Send to the board ({program})":
                self.fail(f"{entry}: MUIVerb {label!r}")
            commands[program] = self.default(rf"{entry}\command")
        return commands

    def no_entries(self, when):
        for root in ROOTS:
            if self.key(rf"{root}\s19load"):
                self.fail(f"{root}\\s19load is there {when}")

    def send(self, program, command, folder, case):
        """Runs an entry's command as Explorer would on folder."""
        words = split_command(command.replace("%V", folder))
        exe = self.unix(words[0])
        run = self.prefix.run(exe, self.work, args=words[1:], key_after=PROMPT)
        expect = case / "expect"
        want_out = (f"{program} in {folder}\r\n\r\n".encode()
                    + (expect / f"{program}.console").read_bytes()
                    + b"\r\n" + PROMPT + b"\r\n")
        want_line = bytes.fromhex((expect / f"{program}.line").read_text())
        port = PROGRAMS[program]
        if run.status != 0 or run.out != want_out or run.err:
            self.fail(f"{program} from the menu: status {run.status}, out {run.out!r}, "
                      f"err {run.err!r}")
        if run.ports[port] != want_line or run.ports[3 - port]:
            self.fail(f"{program} from the menu: COM{port} {run.ports[port].hex(' ')}, "
                      f"COM{3 - port} {run.ports[3 - port].hex(' ')}")
        if not run.waited:
            self.fail(f"{program} from the menu: the window did not wait for a key")

    def menu_choice(self, want, when):
        got = self.key(UNINSTALL).get("ExplorerMenu")
        if got != want:
            self.fail(f"ExplorerMenu {got!r}, not {want!r}, {when}")


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    setup, case = (Path(a).resolve() for a in argv)
    with wine.scratch() as tmp:
        tmp = Path(tmp)
        work = tmp / "work"
        work.mkdir()
        with wine.Prefix(tmp) as prefix:
            c = Menu(prefix, work, None, None, case)
            board = c.unix(BOARD)
            board.mkdir()
            for f in (case / "files").iterdir():
                (board / f.name).write_bytes(f.read_bytes())
            # Another program's entries, which must outlive ours.
            other = {}
            for root in ROOTS:
                key = rf"{root}\other"
                c.tool("reg", ["add", key, "/v", "MUIVerb", "/d", "Other", "/f"])
                c.tool("reg", ["add", rf"{key}\command", "/ve", "/d", "other.exe %V", "/f"])
                other[root] = c.default(rf"{key}\command")
            path = c.path()

            c.setup(setup)
            c.setup(setup)
            c.menu_choice("0x1", "after a default install")
            commands = c.entries(ROOTS[0])
            if c.entries(ROOTS[1]) != commands:
                c.fail(f"the background's commands {c.entries(ROOTS[1])}, not {commands}")
            for program, command in commands.items():
                if command is None:
                    c.fail(f"no command for {program}")
                    continue
                c.send(program, command, BOARD, case)

            c.uninstall(DEFAULT_DIR, path)
            c.no_entries("after the uninstall")
            for root in ROOTS:
                if c.default(rf"{root}\other\command") != other[root]:
                    c.fail(f"{root}\\other lost its command")

            c.setup(setup, "/NOMENU")
            c.no_entries("after /NOMENU")
            c.menu_choice("0x0", "after /NOMENU")
            c.setup(setup)
            c.no_entries("after an upgrade of a copy without the menu")
            # NSIS takes all after /D= as the folder.
            c.setup(setup, r"/D=C:\Tools\s19load", "/NOMENU")
            c.no_entries(r"after /D=C:\Tools\s19load /NOMENU")
            if not (c.unix(r"C:\Tools\s19load") / "loadall1.exe").is_file():
                c.fail(r"/D=C:\Tools\s19load /NOMENU did not install into C:\Tools\s19load")
            c.uninstall(r"C:\Tools\s19load", path)
            problems = c.problems
        problems += wine.server_problems(prefix)
    print(f"Explorer menu: {len(problems)} problems" if problems else "Explorer menu: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
