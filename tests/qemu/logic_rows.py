#!/usr/bin/env python3
"""linemon --logic on what a model chip put on its wire, under the guest's own driver.

  logic_rows.py --cache DIR --bin DIR --quarter-bin DIR --model PATH --cases DIR
                --linemon PATH --chip CHIP PROGRAM

One boot: PROGRAM (loadall1 or loadusr1, port 1 on the model's /dev/ttyUSB0)
sends its download of the case twice, the first time as built, the second
as a build whose pause is cut to a quarter (a tick of 250 ns for 1000): the
fault the adapter rows make. usb_model writes each download's levels on TX
as a VCD (--vcd), and linemon reads each on the host with --as PROGRAM. The
row passes when, for the first, the stream is the program's line and
clean, no byte is early, every gap is at least the pause and the shortest
gap is the one the model logged; and the second is reported as early
bytes, status 1, as many as the model logged idle times short of the pause.

With --readme, the first capture is also made a sigrok session at 1 MHz (as
an analyser takes one) and README.md's command for PROGRAM run on it: its
report must read as the README shows it, every figure aside (the guest's
timing moves them a little from run to run).
"""
import re
import argparse
import json
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

import guest as qemu_guest
import model_rows

PROGRAMS = ["loadall1", "loadusr1"]
RUNS = ["right", "quarter"]  # as built, and with the pause cut to a quarter
VCD_PREFIX = "/run/wire-"
# linemon's gaps and the model's idle times are both the model's clock, to
# the ns; they part only by the speed: linemon times a character at 9600
# baud, the chip sends at its own (the CH340 at 9615).
AGREE_US = 3.0
# How far linemon lets a gap fall short of the pause and still be on time: a
# stop bit 1 % short, and a sample at each end.
TOLERANCE_US = 10 / 9600 * 1e6 / 100 + 0.002


def boot(args, program):
    work = tempfile.TemporaryDirectory(prefix="qemu-logic-")
    guest = qemu_guest.Guest(args.cache, work.name)
    driver, _ = model_rows.CHIPS[args.chip]
    guest.modules = ["usb-common", "usbcore"] + driver + model_rows.GADGET_MODULES
    guest.add("/lib/modules/dummy_hcd.ko", guest.kernel / "modules" / "dummy_hcd.ko", 0o644)
    guest.add("/bin/usb_model", args.model)
    guest.add(f"/bin/right/{program}", Path(args.bin) / program)
    guest.add(f"/bin/quarter/{program}", Path(args.quarter_bin) / program)
    files = Path(args.cases) / model_rows.CASE / "files"
    for f in sorted(files.iterdir()):
        guest.add(f"/cases/{model_rows.CASE}/{f.name}", f, 0o644)
    body = "\n".join(f"run set-{run} {model_rows.OTHER_LINE}\nrun {run} /bin/{run}/{program}"
                     for run in RUNS)  # fmt: skip
    script = model_rows.model_script(args, body, f"--vcd {VCD_PREFIX}")
    script += "".join(f"run vcd-{run} cat {VCD_PREFIX}{n}.vcd\n" for n, run in enumerate(RUNS, 1))
    result = guest.boot(script)
    work.cleanup()
    return result


def linemon(args, vcd, program):
    got = subprocess.run([args.linemon, "--json", "--logic", str(vcd), "--as", program],
                         capture_output=True, text=True)  # fmt: skip
    try:
        report = json.loads(got.stdout)
    except json.JSONDecodeError:
        report = None
    return got, report


def readme_block(readme, program):
    """The README's command for PROGRAM and the report it shows: the fenced
    block whose first line is "$ linemon --logic ... --as PROGRAM ..."."""
    text = Path(readme).read_text()
    for block in re.findall(r"```[a-z]*\n(.*?)```", text, re.S):
        first, _, shown = block.partition("\n")
        words = shlex.split(first[2:]) if first.startswith("$ ") else []
        if words[:2] == ["linemon", "--logic"] and f"--as {program}" in first:
            return words, shown
    return None, None


def figures_aside(text):
    """The report with every number, and the place of the shortest gap, left out."""
    text = re.sub(r"(shortest gap [^,]*, before offset \S+) \(.*\)", r"\1", text)
    return re.sub(r"\d[\d,.]*", "#", text)


def check_readme(args, program, vcd, folder):
    words, shown = readme_block(args.readme, program)
    if words is None:
        return [f"{args.readme}: no block with the command linemon --logic ... --as {program}"]
    session = words[words.index("--logic") + 1]
    made = subprocess.run(["sigrok-cli", "-i", str(vcd), "-I", "vcd:downsample=1000", "-o",
                           session], cwd=folder, capture_output=True, text=True)  # fmt: skip
    if made.returncode != 0:
        return [f"sigrok-cli could not make the session: {made.stderr}"]
    got = subprocess.run([args.linemon] + words[1:], cwd=folder, capture_output=True, text=True)
    if figures_aside(got.stdout) != figures_aside(shown) or got.returncode != 0:
        return [f"README.md shows\n{shown}linemon printed (status {got.returncode})\n"
                f"{got.stdout}{got.stderr}"]  # fmt: skip
    return []


def judge(args, program, result):
    problems = list(result.problems)
    log = result.runs.get("log")
    if log is None or log.status != 0:
        return problems + ["no log from the model"]
    opens = [sent for sent in model_rows.parse_log(log.stdout.decode()) if sent]
    if len(opens) != len(RUNS):
        return problems + [f"the model saw bytes in {len(opens)} opens, want {len(RUNS)}"]
    expect = Path(args.cases) / model_rows.CASE / "expect"
    want_line = bytes.fromhex((expect / f"{program}.line").read_text())
    pause_us = model_rows.pause_of(program)
    with tempfile.TemporaryDirectory(prefix="logic-vcd-") as folder:
        for run, sent in zip(RUNS, opens):
            ran = result.runs.get(run)
            if ran is None or ran.status != 0:
                problems.append(f"{run}: {program} exit status {ran and ran.status}, want 0")
            dump = result.runs.get(f"vcd-{run}")
            if dump is None or dump.status != 0:
                problems.append(f"{run}: no VCD from the model")
                continue
            vcd = Path(folder) / f"{run}.vcd"
            vcd.write_bytes(dump.stdout)
            got, report = linemon(args, vcd, program)
            if report is None:
                problems.append(f"{run}: linemon status {got.returncode}, no JSON: {got.stderr}")
                continue
            timing = report["timing"]
            logged = model_rows.idle_times(sent)
            if bytes(v for v, _, _ in sent) != want_line:
                problems.append(f"{run}: the model took other bytes than {program}'s line")
            if not report["clean"] or report["bytes"] != len(want_line):
                problems.append(f"{run}: linemon's stream: {report['bytes']} bytes, "
                                f"clean {report['clean']}, want {len(want_line)}, clean")  # fmt: skip
            if abs(timing["shortest_gap_ms"] * 1000 - min(logged)) > AGREE_US:
                problems.append(f"{run}: shortest gap {timing['shortest_gap_ms']} ms, the model "
                                f"logged {min(logged):.1f} µs")  # fmt: skip
            early_logged = sum(idle < pause_us for idle in logged)
            surely_early = sum(idle < pause_us - TOLERANCE_US for idle in logged)
            if run == "right":
                if got.returncode != 0 or timing["early_count"] != 0:
                    problems.append(f"right: linemon status {got.returncode}, "
                                    f"{timing['early_count']} early bytes, want 0 and none")  # fmt: skip
                if timing["shortest_gap_ms"] * 1000 < pause_us:
                    problems.append(f"right: a gap of {timing['shortest_gap_ms']} ms, below the "
                                    f"pause of {pause_us} µs")  # fmt: skip
            else:
                if got.returncode != 1 or timing["early_count"] == 0:
                    problems.append(f"quarter: linemon status {got.returncode}, "
                                    f"{timing['early_count']} early bytes, want 1 and some")  # fmt: skip
                if not surely_early <= timing["early_count"] <= early_logged:
                    problems.append(f"quarter: {timing['early_count']} early bytes, the model "
                                    f"logged {early_logged} idle times short of the pause, "
                                    f"{surely_early} by more than {TOLERANCE_US:.1f} µs")  # fmt: skip
            if run == "right" and args.readme:
                problems += check_readme(args, program, vcd, folder)
            if timing["framing_error_count"] or timing["starts_inside_byte"] or timing[
                    "ends_inside_byte"]:  # fmt: skip
                problems.append(f"{run}: framing errors or a byte cut: {timing}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True, help="the kernel cache of guest.py")
    parser.add_argument("--bin", required=True, help="the programs, port 1 on /dev/ttyUSB0")
    parser.add_argument("--quarter-bin", required=True, help="the same with a quarter pause")
    parser.add_argument("--model", required=True, help="the guest build of usb_model")
    parser.add_argument("--cases", required=True, help="the shared table of cases")
    parser.add_argument("--linemon", required=True, help="the host's linemon")
    parser.add_argument("--chip", required=True, choices=sorted(model_rows.CHIPS))
    parser.add_argument("--readme", help="README.md, whose command for PROGRAM is run")
    parser.add_argument("program", choices=PROGRAMS)
    args = parser.parse_args()
    problems = judge(args, args.program, boot(args, args.program))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
