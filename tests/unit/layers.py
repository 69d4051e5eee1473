#!/usr/bin/env python3
"""Calls go one way, down the layers.

  layers.py --source DIR
  layers.py --nm NM [--order NAME,...] [--above FILE...] --objects OBJECT...

--source: no file under DIR/platform includes a header of the core but the
interface it implements (the seam and the table of the programs).
--nm: the objects of one layer, taken from the top down in the order of
--order (their sources' names without .cpp): none uses a symbol that one
above it defines (nm's undefined and defined symbols). Without --order they
stand side by side. --above: objects or archives of the layers above (the
core, a program's row, the platforms, a tool), whose symbols none of them
may use.
"""
import argparse
import re
import subprocess
import sys
from pathlib import Path

CORE = "core/"
INTERFACE = ("core/platform.hpp", "core/programs.hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def upward_includes(source):
    problems = []
    for path in sorted((source / "platform").rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        for header in INCLUDE.findall(path.read_text()):
            if header.startswith(CORE) and header not in INTERFACE:
                problems.append(f"{path.relative_to(source)} includes {header}")
    return problems


def symbols(nm, obj, undefined):
    args = [nm, "--undefined-only" if undefined else "--defined-only", obj]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    found = set()
    for line in out.splitlines():
        words = line.split()
        # Defined: address, type, name; undefined: U, name. Local symbols
        # (lower-case types) are no one else's.
        if undefined and words[:1] == ["U"]:
            found.add(words[1])
        elif not undefined and len(words) == 3 and words[1].isupper():
            found.add(words[2])
    return found


def upward_calls(nm, objects, higher):
    problems = []
    above = {}
    for obj in higher:
        for symbol in symbols(nm, obj, False):
            above.setdefault(symbol, Path(obj).name)
    for obj in objects:
        for symbol in sorted(symbols(nm, obj, True)):
            if symbol in above:
                problems.append(f"{Path(obj).name} uses {symbol} of {above[symbol]}, above it")
        for symbol in symbols(nm, obj, False):
            above.setdefault(symbol, Path(obj).name)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path)
    parser.add_argument("--nm")
    parser.add_argument("--order", default="", help="source names, from the top down")
    parser.add_argument("--above", nargs="+", default=[])
    parser.add_argument("--objects", nargs="+", default=[])
    args = parser.parse_args()
    problems = upward_includes(args.source) if args.source else []
    if args.nm:
        objects = args.objects
        if args.order:
            order = args.order.split(",")
            names = {obj: Path(obj).name.split(".")[0] for obj in objects}
            unplaced = sorted(n for n in names.values() if n not in order)
            if unplaced or len(names) != len(order):
                sys.exit(f"layers.py: objects {sorted(names.values())} against --order {order}")
            objects = sorted(objects, key=lambda o: order.index(names[o]))
            problems += upward_calls(args.nm, objects, args.above)
        else:
            for obj in objects:
                problems += upward_calls(args.nm, [obj], args.above)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
