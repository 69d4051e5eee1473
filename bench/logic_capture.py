#!/usr/bin/env python3
"""A logic analyser's capture of a download, made for the bench.

  logic_capture.py LINE PAUSE_US RATE_HZ vcd|sr OUT

LINE holds the bytes a program sent (a capture build's capture.bin). Each
goes out at 9600 8N1 after a gap of the pause and 0.1 ms, with 2 ms of idle
line before the first and after the last, sampled at RATE_HZ. "vcd" writes
a value change dump as a script or a scope would (a comment stating the
rate, as sigrok writes one; times in the timescale's units, each at the
sample it falls in); "sr" a sigrok session as PulseView saves one: a zip
of the version, the metadata and the samples, one byte each, in members of
16 MB. (sigrok-cli makes sessions too, from a VCD or raw samples, but it
rewrites the archive for each block it adds: hours for the 9 GB of a 24 MHz
capture of six minutes.) Prints the seconds the download took on the line.
"""
import sys
import zipfile

BIT_S = 1 / 9600
LEAD_S = 0.002
MEMBER = 16 << 20  # samples in each member of a session


def levels(line, gap_s):
    """(time in s, level) at each change, then the end."""
    t = LEAD_S
    level = 1
    yield 0.0, 1
    for byte in line:
        bits = [0] + [(byte >> k) & 1 for k in range(8)] + [1]
        for k, bit in enumerate(bits):
            if bit != level:
                level = bit
                yield t + k * BIT_S, bit
        t += 10 * BIT_S + gap_s
    yield t - gap_s + LEAD_S, None


def vcd(line, gap_s, rate):
    out = sys.stdout
    # Up to 1 MHz a µs holds a sample; beyond, a ns does, to a few per cent.
    unit, name = (1e-6, "1 us") if rate <= 1e6 else (1e-9, "1 ns")
    out.write(f"$comment\n  Acquisition with 1/1 channels at {rate / 1e6:g} MHz\n$end\n"
              f"$timescale {name} $end\n$scope module capture $end\n"
              "$var wire 1 ! D0 $end\n$upscope $end\n$enddefinitions $end\n")  # fmt: skip
    text = []
    for t, level in levels(line, gap_s):
        stamp = round(int(t * rate) / rate / unit)
        text.append(f"#{stamp}\n" if level is None else f"#{stamp} {level}!\n")
        if len(text) >= 4096:
            out.write("".join(text))
            text = []
    out.write("".join(text))


def session(line, gap_s, rate, path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr(zipfile.ZipInfo("version"), "2")
        z.writestr("metadata", "[global]\nsigrok version=0.5.2\n\n[device 1]\n"
                   "capturefile=logic-1\ntotal probes=1\n"
                   f"samplerate={rate / 1e6:g} MHz\ntotal analog=0\nprobe1=D0\nunitsize=1\n")  # fmt: skip
        member = None
        in_member = 0
        count = 0
        at = 0  # samples written
        level = 1
        for t, new in levels(line, gap_s):
            sample = int(t * rate)
            byte = b"\x01" if level else b"\x00"
            while at < sample:
                if member is None:
                    count += 1
                    member = z.open(f"logic-1-{count}", "w", force_zip64=True)
                    in_member = 0
                n = min(sample - at, MEMBER - in_member)
                member.write(byte * n)
                at += n
                in_member += n
                if in_member == MEMBER:
                    member.close()
                    member = None
            if new is not None:
                level = new
        if member is not None:
            member.close()


def main():
    line_path, pause_us, rate, form, out = sys.argv[1:6]
    line = open(line_path, "rb").read()
    gap_s = float(pause_us) * 1e-6 + 1e-4
    rate = float(rate)
    if form == "vcd":
        with open(out, "w") as sys.stdout:
            vcd(line, gap_s, rate)
        sys.stdout = sys.__stdout__
    else:
        session(line, gap_s, rate, out)
    print(f"{len(line) * (10 * BIT_S + gap_s):.3f}")


if __name__ == "__main__":
    main()
