#!/usr/bin/env python3
"""Prints, as a Markdown table, the size of each command's output over the
size of its input for the shapes of input that make outputs grow fastest.

Usage: output_ratios.py path/to/daduzozi

docs/reliability.md quotes its table; cli_test.py's OutputBounds group holds
the bounds of tree, json and get.
"""

import itertools
import subprocess
import sys
import tempfile
from pathlib import Path


def deep(levels, segment=b"n"):
    return b".".join([segment] * levels) + b" = 1\n"


def short_names(count, under_depth):
    """`count` distinct two-byte names of control bytes, each on a line of
    four bytes, in a section `under_depth` levels deep (none for 0)."""
    controls = bytes(b for b in range(1, 32) if b not in b"\t\n\v\f\r")
    names = itertools.islice(itertools.product(controls, repeat=2), count)
    section = b"[" + b".".join([b"n"] * under_depth) + b"]\n" if under_depth else b""
    return section + b"".join(bytes(name) + b"=1\n" for name in names)


def long_section(name_bytes, keys):
    return b"[" + b"s" * name_bytes + b"]\n" + b"".join(b"k%d=1\n" % i for i in range(keys))


SHAPES = [
    ("40,000 levels: n.n.n…n = 1", deep(40000)),
    ("40,000 levels of the byte 0x01", deep(40000, b"\x01")),
    ("40,000 levels of the byte 0xff", deep(40000, b"\xff")),
    ("2-byte control names at depth 15", short_names(20000, 15)),
    ("2-byte control names at the root", short_names(20000, 0)),
    ("a=1 100,000 times", b"a=1\n" * 100000),
    ("a= 100,000 times", b"a=\n" * 100000),
    ("a quoted 1 MiB value of 0x01", b'k="' + b"\x01" * (1 << 20) + b'"\n'),
    ("a 1 MiB value of 0xff", b"k=" + b"\xff" * (1 << 20) + b"\n"),
    ("a 1 KiB section name, 1,000 keys", long_section(1024, 1000)),
    ("a 64 KiB section name, 1,000 keys", long_section(65536, 1000)),
]

# The NAME that get is asked for comes last.
COMMANDS = [
    ("records", ["records"]),
    ("records -n", ["records", "-n"]),
    ("tree", ["tree"]),
    ("json", ["json"]),
    ("names", ["names"]),
    ("get --all --escape a", ["get", "--all", "--escape"], "a"),
    ("get --escape k", ["get", "--escape"], "k"),
    ("check", ["check"]),
    ("check --format=json", ["check", "--format=json"]),
]


def main():
    command = sys.argv[1]
    print("| input | bytes | " + " | ".join(f"`{c[0]}`" for c in COMMANDS) + " |")
    print("|---|---:|" + "---:|" * len(COMMANDS))
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory, "in.ini")
        for title, text in SHAPES:
            path.write_bytes(text)
            ratios = []
            for _, args, *name in COMMANDS:
                result = subprocess.run([command, *args, str(path), *name],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                ratios.append("%.2f" % (len(result.stdout) / len(text)))
            print(f"| {title} | {len(text):,} | " + " | ".join(ratios) + " |", flush=True)


if __name__ == "__main__":
    main()
