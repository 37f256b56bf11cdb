#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Seeds are named seed-*; other files there (regression entries for failures
once found) are left alone. Run it again after changing the seeds below or
the input layout of a target.

fuzz_parse input: one control byte (bit 0 the replace flag, bit 1 a graft
under a caller node, bit 2 that node with a value, higher bits ignored by the
library), then the text.

fuzz_ops input: read the way FuzzedDataProvider reads it, numbers from the
end of the input and strings from its front; the Ops class below writes it.

fuzz_edit input: see edit_seeds().

fuzz_differential input: two control bytes (see fuzz/differential.cpp), then
the text. Besides the dialect's constructs, its seeds hold the INI files of
the repository (the shipped example and the command's test fixtures).
"""
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent

SAMPLE = (b"; a typical file\n"
          b"# with both comment markers\n"
          b"top = level\n"
          b"[net]\n"
          b"port = 8080\n"
          b"host = \"example host\"\n"
          b"backlog=128\n"
          b"backlog=256\n"
          b"[net.tls]\n"
          b"cert.path = /etc/cert.pem\n"
          b"[]\n"
          b"bare = again\n")

# The dialect's constructs, one or a few per text.
TEXTS = {
    "sample": SAMPLE,
    "sections": b"[s]\nk=v\n[t]\nk=w\n[]\nk=x\n[a.b]\nk=v\n",
    "header-junk": b"[a=b] junk\nk=v\n[abc\nk=v\n]\nz=1\n[ s ]\nq=1\n[x y]\nr=2\n]x=1\n",
    "keys": b"key\nother=value\n=v\nit's = x\na]b = 1\nk =\nz=1\nk = \n\t k\t=\tv\r\n",
    "values": b"k = hello world\nk = v;c\nk = v ;c\nk = ;c\na=1 \nb=\"x\" tail\nc=\"\"\n",
    "last-line-bare": b"a = 1\nb = 2",
    "last-line-quoted": b"a = 1\nb = \"2\"",
    "unterminated-quote": b"a = \"never closed\nb = 2\n",
    "quotes-backslashes": (b"a = \"a\\\"b\" tail\nb=\"a\\\\\"x\nc=\"\\\\\\\"\\\\\"\n"
                           b"d=\"\\\\\\\\\\\\\\\\\"\ne=\"one\ntwo\"\nf=\"\\\"\n\"\n"),
    "cr-lf-mixes": b"[s]\r\na=1\r\nb=2\rc=3\n\rd=4\r\r\n\ne=\"x\r\ny\"\r\n",
    "deep-dots": (b"[a.b.c.d.e.f.g.h]\ni.j.k.l = 1\n" + b"x." * 200 + b"y = deep\n"
                  b"a..b = 1\n.c = 2\nd. = 3\n... = 4\n"),
    "replace-shapes": b"x = 1\nx = 2\na.b = 1\na = 2\nc = 2\nc.d = 1\ne=1\ne.f=2\ne=3\n",
    "nul-bytes": b"k\x00ey = v\x00al\n[s\x00t]\nk = \"\x00\"\n\x00 = \x00\n",
    "high-bytes": bytes(range(0x80, 0x100)) + b" = \xff\xfe\n[\xc3\xa9t\xc3\xa9]\n\xe2\x82\xac=\x80\n",
    "control-bytes": b"\x01k\x01 = \x01v\x01\nk = a\x0bb\nk =\x0cv\nk=\x7f\n",
    "every-byte": bytes(range(256)) + b"\n" + bytes(range(255, -1, -1)) + b" \n",
    "blank-runs": b"\n\n \t\x0b\x0c\r\n   k   =   v   \n\t\t\n",
    "byte-order-mark": b"\xef\xbb\xbf[Desktop Entry]\r\nName=x\r\n\xef\xbb\xbf=1\r\n",
    "byte-order-mark-twice": b"\xef\xbb\xbf\xef\xbb\xbfk=v\n",
    "byte-order-mark-partial": b"\xef\xbb[s]\nk=v\n",
    "written-shapes": (b"top = 1\n[a.b]\nc = \"x y\"\n[a]\nd = 2\n[plugin one]\nk = 1\n"
                       b"[plugin one.sub]\nk = 2\nsrv = main\nsrv.host = h\nnone. = x\n"
                       b"[]\nlast = \"a\\\"\"\n"),
    # Runs that end on both sides of the scanner's 64-byte block edges: lines
    # longer than a block, CR LF split over an edge, and a header, a quoted
    # value and a comment that cross several edges.
    "block-edges": (b"".join(b"k%d = %s\r\n" % (n, b"v" * n) for n in range(50, 70))
                    + b" " * 61 + b"\r\n[" + b"s" * 70 + b" t]x\n#" + b"c" * 130
                    + b"\nq = \"" + b"\\" * 63 + b"\"\" tail\n" + b"w" * 64 + b"=" + b"\t" * 63
                    + b"v"),
}

CONTROLS = {
    "keep": 0x00,
    "replace": 0x01,
    "graft": 0x02,
    "graft-replace": 0x03,
    "graft-value": 0x06,
    "ignored-bits": 0xFC,
}


def parse_seeds():
    seeds = {}
    for name, text in TEXTS.items():
        seeds[name] = bytes([CONTROLS["keep"]]) + text
    for control_name, control in CONTROLS.items():
        if control_name != "keep":
            seeds["sample-" + control_name] = bytes([control]) + SAMPLE
            seeds["replace-shapes-" + control_name] = bytes([control]) + TEXTS["replace-shapes"]
    return seeds


# Operation numbers of fuzz_ops, in the order of its Op enumeration.
OPS = ["parse", "add_subnode", "add_valuenode", "add_oversized", "find_node", "find_key",
       "check_lookups", "free_node", "free_all", "deinit", "reinit", "refuse_one",
       "refuse_from", "accept_all", "write_back"]
MAX_SLICE = 4096


class Ops:
    """Writes a fuzz_ops input: front bytes for strings, tail bytes (listed in
    the order they are consumed, from the end backwards) for numbers."""

    def __init__(self, with_free_fn):
        self.front = bytearray()
        self.tail = bytearray()
        self.boolean(with_free_fn)

    def number(self, value, top):
        """A value of ConsumeIntegralInRange(0, top)."""
        size = 0
        while size < 8 and (top >> (8 * size)) > 0:
            size += 1
        self.tail += value.to_bytes(size, "big") if size else b""

    def boolean(self, value):
        self.number(int(value), 255)

    def string(self, text):
        """A ConsumeRandomLengthString: backslashes doubled, ended by a lone one."""
        self.front += text.replace(b"\\", b"\\\\") + b"\\e"

    def op(self, name):
        self.number(OPS.index(name), len(OPS) - 1)

    def pick(self, index, node_count):
        """A node by its index in pre-order; node_count for the root list."""
        self.number(index, node_count)

    def parse(self, text, flags=0, parent=0, node_count=0):
        self.op("parse")
        self.pick(parent, node_count)
        self.number(flags, 255)
        self.number(len(text), MAX_SLICE)
        self.front += text

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.tail))


def ops_seeds():
    seeds = {}

    run = Ops(with_free_fn=True)
    run.parse(SAMPLE)
    run.op("check_lookups")
    run.op("find_key")
    run.boolean(False)
    run.string(b"net.port")
    run.op("deinit")
    run.parse(TEXTS["replace-shapes"], flags=1)
    seeds["parse-lookups-deinit-reuse"] = run.bytes()

    run = Ops(with_free_fn=True)
    run.op("add_subnode")
    run.pick(0, 0)
    run.string(b"p")
    run.parse(b"[s]\nk = 1\nk = 2\n", flags=1, parent=0, node_count=1)  # p, s, k
    run.op("free_node")
    run.pick(1, 3)  # s with k
    run.op("free_all")
    seeds["graft-replace-prune"] = run.bytes()

    run = Ops(with_free_fn=False)
    run.parse(b"a.b = 1\na = 2\n", flags=1)
    run.op("deinit")
    run.op("free_all")
    run.op("reinit")
    run.boolean(True)
    run.parse(b"x = 1\n")
    run.op("deinit")
    seeds["no-free-fn-then-reinit"] = run.bytes()

    run = Ops(with_free_fn=True)
    run.op("refuse_one")
    run.number(1, 15)  # the second request from now
    run.parse(SAMPLE)
    seeds["refuse-second-request"] = run.bytes()

    run = Ops(with_free_fn=True)
    run.op("refuse_from")
    run.number(2, 15)  # every request from the third on
    run.op("add_valuenode")
    run.pick(0, 0)
    run.string(b"a")
    run.string(b"1")
    run.op("add_valuenode")
    run.pick(1, 1)  # the root list
    run.string(b"b.c")
    run.string(b"")
    run.parse(TEXTS["deep-dots"], node_count=2)
    run.op("accept_all")
    run.parse(TEXTS["sections"], flags=1, node_count=3)
    seeds["refuse-from-third-request"] = run.bytes()

    run = Ops(with_free_fn=True)
    run.op("add_oversized")
    run.pick(0, 0)
    run.number(5, 128)
    run.boolean(True)
    run.op("find_node")
    run.pick(0, 0)
    run.string(b"zz")
    seeds["oversized-and-missing"] = run.bytes()

    run = Ops(with_free_fn=True)
    run.parse(b"a = 1\na.b = 2\n[s t]\nk = \"x y\"\n")  # a, b, s t, k
    run.op("add_valuenode")
    run.pick(0, 4)
    run.string(b"b")  # a second b under a
    run.string(b"3")
    run.op("write_back")
    run.pick(5, 5)  # the root list
    run.op("write_back")
    run.pick(0, 5)  # the children of a
    run.op("add_subnode")
    run.pick(5, 5)
    run.string(b"bad name")
    run.op("write_back")
    run.pick(6, 6)
    seeds["write-back"] = run.bytes()
    return seeds


# fuzz_differential's two control bytes: call flags and the split in byte 0,
# the split point or the refused request in byte 1.
DIFFERENTIAL_CONTROLS = {
    "twice": (0x00, 0),
    "split-half": (0x10, 128),
    "split-graft-replace": (0x1F, 100),
    "no-free-fn": (0x20, 0),
    "refuse-third-request": (0x40, 2),
    "split-refuse-sixth-request": (0x55, 5),
}

# With bit 7 every call starts with numbered names under the stem on the
# text's first line: long lists at the root, under a parent and deeper down, filed, replaced, refused near the point where the list is indexed.
LONG_LIST_TEXTS = {
    "root": b"\n5 = again\n",
    "under-parent": b"net.opt_\nnet.opt_5 = again\n",
    "nested": b"a.b.c.d.k\n[a.b]\nc.d.k9 = again\n",
    "one-bucket": b"@\n",
    "one-bucket-converging": b"@<>\n",
    "middle": b"m.section_*_common_tail_\n",
}
LONG_LIST_CONTROLS = {
    "twice": (0x80, 0),
    "replace-no-free-fn": (0xA4, 0),
    "split-graft-replace": (0x9F, 128),
    "refuse-request-40": (0xC0, 39),
    "replace-refuse-request-200": (0xC4, 199),
}


def committed_ini_files():
    paths = [ROOT / "examples" / "sample.ini"]
    paths += sorted((ROOT / "tests" / "cli" / "fixtures").glob("*.ini"))
    return {"file-" + path.stem: path.read_bytes() for path in paths}


def differential_seeds():
    seeds = {}
    texts = dict(TEXTS, **committed_ini_files())
    for name, text in texts.items():
        seeds[name] = bytes(DIFFERENTIAL_CONTROLS["twice"]) + text
    for control_name, control in DIFFERENTIAL_CONTROLS.items():
        if control_name != "twice":
            seeds["sample-" + control_name] = bytes(control) + SAMPLE
            seeds["replace-shapes-" + control_name] = bytes(control) + TEXTS["replace-shapes"]
    for text_name, text in LONG_LIST_TEXTS.items():
        for control_name, control in LONG_LIST_CONTROLS.items():
            seeds[f"long-list-{text_name}-{control_name}"] = bytes(control) + text
    return seeds


# Real-looking files whose edits the engine must refuse or make exactly.
EDIT_TEXTS = {
    "timer": b"[Unit]\nDescription=Daily apt download activities\n\n[Timer]\n"
             b"OnCalendar=*-*-* 6,18:00\nPersistent=true\n",
    "gitconfig": b'[user]\n\tname = First Last\n[credential "https://example.org"]\n'
                 b"\thelper = store\n",
    "tox": b"[testenv]\ndeps =\n    pytest\ncommands = pytest {posargs}\n\n"
           b"[testenv:flake8]\ndeps =\n",
    "strange": b"[strange]\nother = that do continue\n    in     # and still have\n"
               b"[corruption]\nvalue = that is\n",
    "setup-crlf": b"[Setup]\r\nTitle=Setup Wizard\r\nwin98path=\r\n",
    "postgresql": b"datestyle = 'iso, mdy'\t\t# locale\nport = 5432 ; web\n",
    "tree-shapes": b"[s]\na = 1\n[]\ns.t = w\nk = 1\nk = 2\n",
}


def edit_seeds():
    """fuzz_edit input: control, NAME length or record pick, VALUE length,
    NAME, VALUE, text (see fuzz/fuzz_edit.cpp)."""
    seeds = {}
    texts = dict(TEXTS, **EDIT_TEXTS)
    for name, text in texts.items():
        for op_name, control in (("set", 0x08), ("unset", 0x0A), ("unset-all", 0x0B),
                                 ("set-replace", 0x0C)):
            for pick in (0, 1):
                value = b"a b" if pick else b"v"
                seeds[f"{name}-{op_name}-{pick}"] = bytes([control, pick, len(value)]) + value + text
        new_name = b"s.new"
        seeds[f"{name}-add"] = bytes([0, len(new_name), 1]) + new_name + b"x" + text
    return seeds


def write(target, seeds):
    directory = HERE / "corpus" / target
    directory.mkdir(parents=True, exist_ok=True)
    for old in directory.glob("seed-*"):
        old.unlink()
    for name, data in seeds.items():
        (directory / ("seed-" + name)).write_bytes(data)
    print(f"{target}: {len(seeds)} seeds in {directory}")


def main():
    write("fuzz_parse", parse_seeds())
    write("fuzz_ops", ops_seeds())
    write("fuzz_differential", differential_seeds())
    write("fuzz_edit", edit_seeds())
    return 0


if __name__ == "__main__":
    sys.exit(main())
