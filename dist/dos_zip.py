#!/usr/bin/env python3
"""Writes the MS-DOS zip: the four .COM programs under 8.3 names, README.TXT,
NEWS.TXT (what changed in each release), LICENSE.TXT and the example files
in EXAMPLES, the texts with CR LF line ends.

  dos_zip.py COM_DIR LICENSE VERSION OUT.zip

COM_DIR holds loadall1.com ... loadusr2.com. The zip is the same bytes for
the same inputs: members in a fixed order, each stored (no compression, so
no zlib version shows), with the time of SOURCE_DATE_EPOCH (the commit's;
1980-01-01 when unset) and no system-specific attributes.
"""
import os
import sys
import time
import zipfile
from pathlib import Path

PROGRAMS = ("loadall1", "loadall2", "loadusr1", "loadusr2")
SOURCE = Path(__file__).resolve().parent.parent
README = SOURCE / "dist" / "dos" / "README.TXT"
# In the order they are sent, to try a program on.
EXAMPLES = ("buffalo.s19", "temp1.s19", "vectors.s19", "temp2.s19")
COLUMNS = 79  # at most, so that an 80-column screen does not wrap


def dos_text(text):
    """CR LF line ends, plain ASCII, every line within the screen."""
    lines = text.replace("\r\n", "\n").split("\n")
    for number, line in enumerate(lines, 1):
        if len(line) > COLUMNS or not line.isascii():
            sys.exit(f"dos_zip.py: line {number} is not {COLUMNS} columns of ASCII: {line!r}")
    return "\r\n".join(lines).encode("ascii")


def zip_time():
    # A zip holds local time with no zone: the commit's time in UTC, so that
    # the zone of the building machine does not show.
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    return time.gmtime(max(epoch, 315532800))[:6]


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    com_dir, license_file, version, out = Path(argv[0]), Path(argv[1]), argv[2], Path(argv[3])
    members = [(f"{p.upper()}.COM", (com_dir / f"{p}.com").read_bytes()) for p in PROGRAMS]
    members.append(("README.TXT", dos_text(README.read_text().replace("@VERSION@", version))))
    members.append(("NEWS.TXT", dos_text((SOURCE / "NEWS").read_text())))
    members.append(("LICENSE.TXT", dos_text(license_file.read_text())))
    # A folder of its own, so that old unzip programs make it (PKUNZIP -d).
    members.append(("EXAMPLES/", None))
    for name in EXAMPLES:
        members.append((f"EXAMPLES/{name.upper()}", dos_text((SOURCE / "examples" / name).read_text())))
    when = zip_time()
    partial = out.with_name(out.name + ".part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_STORED) as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, when)
            info.create_system = 0  # MS-DOS: no Unix modes or owners
            # The DOS archive bit, as a DOS copy has; a folder's bit for the folder.
            info.external_attr = 0x20 if data is not None else 0x10
            archive.writestr(info, data if data is not None else b"")
    partial.replace(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
