#!/usr/bin/env python3
"""The MS-DOS zip as a user gets it: made twice (in other folders, another
time zone) to the same bytes, holding exactly the programs of this build
under 8.3 names, each within its 2560 bytes, and the two texts and the
examples in CR LF within 80 columns; each program, run from the unpacked
files in DOSBox, passing a case of the table, LOADALL1 run in the
unpacked EXAMPLES folder sending what it sends from the source's examples/,
and the commands README.TXT shows doing what it says.

  dos_zip_test.py DOS_DIR WORK_DIR VERSION CASE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

# The runner of the table of cases, beside cases/.
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import run_cases  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
EXAMPLES = ["BUFFALO.S19", "TEMP1.S19", "VECTORS.S19", "TEMP2.S19"]
MEMBERS = ["LOADALL1.COM", "LOADALL2.COM", "LOADUSR1.COM", "LOADUSR2.COM", "README.TXT", "NEWS.TXT",
           "LICENSE.TXT", "EXAMPLES/"] + [f"EXAMPLES/{name}" for name in EXAMPLES]
COM_SIZE_GOAL = 2560  # bytes, at most, of each program
EPOCH = "1766570000"  # any fixed time: each member must carry it


def make_zip(dos_dir, folder, version, zone):
    folder.mkdir(parents=True)
    out = folder / f"s19load-{version}-dos.zip"
    env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH, TZ=zone)
    subprocess.run(
        [sys.executable, SOURCE / "dist" / "dos_zip.py", dos_dir, SOURCE / "LICENSE", version, out],
        env=env,
        check=True,
    )
    return out


def text_problems(name, data):
    problems = []
    lines = data.split(b"\r\n")
    if lines[-1] != b"":
        problems.append(f"{name} does not end in CR LF")
    for number, line in enumerate(lines[:-1], 1):
        if b"\n" in line or b"\r" in line:
            problems.append(f"{name} line {number}: a line end other than CR LF")
        if len(line) > 79 or not line.isascii():
            problems.append(f"{name} line {number}: not 79 columns of ASCII")
    return problems


PROMPT = re.compile(r"  ([A-Z]):(\\[^>]*)> (\S.*)")


def readme_problems(dos_dir, unpacked, readme, case, examples_line):
    """Every command README.TXT shows at a prompt, run as written in DOSBox
    after its SET PATH line: the zip unpacked as C:\\S19LOAD, the case's
    files in C:\\BOARD. Each group of prompt lines starts with every drive
    at its root and the prompt's drive current, and must show on the screen,
    and send, what the program gives in the folder it ends in."""
    lines = readme.split("\r\n")
    path = [line.strip() for line in lines if line.strip().startswith("SET PATH=")]
    groups = []
    for line, before in zip(lines, [""] + lines):
        if m := PROMPT.fullmatch(line):
            if not PROMPT.fullmatch(before):
                groups.append([])
            groups[-1].append(m.groups())
    if len(path) != 1 or not groups:
        return [f"README.TXT has {len(path)} SET PATH lines and {len(groups)} groups of commands"]
    gives = {
        "\\BOARD": ((case / "expect" / "loadall1.console").read_bytes(),
                     bytes.fromhex((case / "expect" / "loadall1.line").read_text())),
        "\\S19LOAD\\EXAMPLES": (b"vectors.s19 sent...\r\ntemp1.s19 sent...\r\ntemp2.s19 sent...\r\n",
                                 examples_line),
    }
    autoexec = ["@echo off", path[0]]
    want_line = b""
    problems = []
    for number, group in enumerate(groups, 1):
        drive, folder, _ = group[0]
        autoexec += ["cd c:\\", "cd d:\\", f"{drive}:", f"cd {folder}", "cls"]
        autoexec += [command for _, _, command in group]
        autoexec.append(f"d:\\machine.com SCREEN > e:\\group{number}.txt")
        if group[-1][1] not in gives:
            problems.append(f"README.TXT runs a program in {group[-1][1]}, which this test does not know")
            continue
        want_line += gives[group[-1][1]][1]

    def fill(files):
        shutil.copytree(unpacked, files / "S19LOAD")
        (files / "BOARD").mkdir()
        run_cases.copy_inputs(case, files / "BOARD")

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        listeners, run_problems = run_cases.dosbox(
            tmp, [dos_dir / "machine.com"], fill, "\n".join(autoexec)
        )
        problems += run_problems
        for number, group in enumerate(groups, 1):
            screen = run_cases.find(tmp / "out", f"group{number}.txt")
            shown = screen.read_bytes().rstrip(b"\r\n") + b"\r\n" if screen else b""
            want = gives.get(group[-1][1], (b"",))[0]
            if shown != want:
                commands = "; ".join(command for _, _, command in group)
                problems.append(f"README.TXT's {commands} showed {shown!r}, want {want!r}")
        if bytes(listeners[1].data) != want_line:
            problems.append("README.TXT's commands did not send, on COM1, what their folders hold")
    return problems


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    dos_dir, work, version, case = Path(argv[0]), Path(argv[1]), argv[2], Path(argv[3])
    shutil.rmtree(work, ignore_errors=True)
    first = make_zip(dos_dir, work / "first", version, "UTC")
    second = make_zip(dos_dir, work / "second-build", version, "Pacific/Auckland")
    problems = []
    if first.read_bytes() != second.read_bytes():
        problems.append("two builds of the zip differ")

    with zipfile.ZipFile(first) as archive:
        names = archive.namelist()
        if names != MEMBERS:
            problems.append(f"members {names}, want {MEMBERS}")
        want_time = time.gmtime(int(EPOCH))[:5]
        for info in archive.infolist():
            if info.date_time[:5] != want_time:
                problems.append(f"{info.filename} has the time {info.date_time}")
            data = archive.read(info)
            if info.is_dir():
                continue
            if info.filename.endswith(".COM"):
                built = (dos_dir / info.filename.lower()).read_bytes()
                if data != built:
                    problems.append(f"{info.filename} is not this build's {info.filename.lower()}")
                if len(data) > COM_SIZE_GOAL:
                    problems.append(f"{info.filename} has {len(data)} bytes, more than {COM_SIZE_GOAL}")
            else:
                problems += text_problems(info.filename, data)
            if info.filename.startswith("EXAMPLES/"):
                source = (SOURCE / "examples" / Path(info.filename).name.lower()).read_bytes()
                if data.replace(b"\r\n", b"\n") != source.replace(b"\r\n", b"\n"):
                    problems.append(f"{info.filename} is not examples/{Path(info.filename).name.lower()}")
        readme = archive.read("README.TXT").decode("ascii", "replace")
        if f"S19LOAD {version}" not in readme:
            problems.append("README.TXT does not name the version")
        news = archive.read("NEWS.TXT").replace(b"\r\n", b"\n")
        if news != (SOURCE / "NEWS").read_bytes():
            problems.append("NEWS.TXT is not NEWS")
        unpacked = work / "unpacked"
        archive.extractall(unpacked)

    # A first try as README.TXT has it: the examples give the three report
    # lines and what they give from the source.
    def copy(folder):
        return lambda files: [shutil.copyfile(f, files / f.name) for f in folder.glob("*")]

    tried = run_cases.run_in_dosbox(unpacked, "loadall1", copy(unpacked / "EXAMPLES"))
    source = run_cases.run_in_dosbox(unpacked, "loadall1", copy(SOURCE / "examples"))
    problems += [f"LOADALL1 in EXAMPLES: {p}" for p in tried.problems]
    report = b"vectors.s19 sent...\r\ntemp1.s19 sent...\r\ntemp2.s19 sent...\r\n"
    if tried.console != report:
        problems.append(f"LOADALL1 in EXAMPLES printed {tried.console!r}")
    if not tried.line or tried.line != source.line:
        problems.append("LOADALL1 in EXAMPLES does not send what it sends from examples/")
    problems += readme_problems(dos_dir, unpacked, readme, case, source.line)
    for problem in problems:
        print(f"dos zip: {problem}")

    # The programs as unpacked, upper-case names and all.
    status = run_cases.main(["dos", str(unpacked), str(case)])
    return 1 if problems or status else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
