#!/usr/bin/env python3
"""Runs the built daduzozi command on fixtures and checks its output.

Environment:
  DADUZOZI          path of the command (required)
  DADUZOZI_VERSION  the version it must report (required)
  DADUZOZI_SAMPLE   path of examples/sample.ini (required)
  DADUZOZI_SANITIZED  set when the command is built with sanitizers, whose
                    shadow memory cannot live under an address-space limit
  VALGRIND          path of valgrind, to run the command under memcheck

Run one group with: cli_test.py Records (or any other class name below).
"""

import json
import os
import re
import resource
import shutil
import subprocess
import tempfile
import unittest
from collections import namedtuple
from pathlib import Path

DADUZOZI = os.environ["DADUZOZI"]
FIXTURES = Path(__file__).resolve().parent / "fixtures"
BASE = str(FIXTURES / "base.ini")
OVERRIDE = str(FIXTURES / "override.ini")
VALUE_AND_CHILDREN = str(FIXTURES / "value_and_children.ini")
MISSING = str(FIXTURES / "missing.ini")

# One run of the command: its arguments and standard input, and what it must
# print on standard output (exactly), on standard error (a regular expression
# that must match all of it) and the exit status.
Case = namedtuple("Case", "title args stdin stdout stderr status",
                  defaults=(b"", b"", "", 0))


def run(args, stdin=b"", prefix=(), **options):
    return subprocess.run([*prefix, DADUZOZI, *args], input=stdin, capture_output=True,
                          timeout=120, **options)


class CommandTest(unittest.TestCase):
    def check(self, case, prefix=()):
        result = run(case.args, case.stdin, prefix)
        self.assertEqual(case.stdout, result.stdout, "standard output")
        self.assertRegex(result.stderr.decode("utf-8", "replace"),
                         "\\A" + case.stderr + "\\Z", "standard error")
        self.assertEqual(case.status, result.returncode, "exit status")

    def check_all(self, cases):
        for case in cases:
            with self.subTest(case.title, args=case.args):
                self.check(case)

    def output_of(self, *args, stdin=b""):
        result = run(args, stdin)
        self.assertEqual((b"", 0), (result.stderr, result.returncode), args)
        return result.stdout


BASE_RECORDS = (b"name = base\nserver.host = localhost\nserver.port = 8080\n"
                b"server.tls.enabled = false\n")
OVERRIDE_RECORDS = (b"server.port = 9090\nserver.tls.enabled = true\n"
                    b"server.tls.cert = /etc/cert.pem\n")
BASE_TREE = (b"name = base\nserver\n  host = localhost\n  port = 8080\n  tls\n"
             b"    enabled = false\n")


class Records(CommandTest):
    def test_records_in_file_order(self):
        self.check_all([
            Case("one file", ["records", BASE], stdout=BASE_RECORDS),
            Case("files in order into one list", ["records", BASE, OVERRIDE],
                 stdout=BASE_RECORDS + OVERRIDE_RECORDS),
            Case("repeated keys all kept", ["records", VALUE_AND_CHILDREN],
                 stdout=b"a = 2\na.b = 1\na.b = 3\n"),
            Case("empty value and empty name", ["records"], b'k = ""\n= v\n',
                 stdout=b"k = \n = v\n"),
            Case("nothing to print", ["records"], b"; only a comment\n"),
        ])

    def test_standard_input(self):
        text = b"[s]\nk = v\n"
        self.check_all([
            Case("no file reads standard input", ["records"], text, b"s.k = v\n"),
            Case("dash reads standard input", ["records", "-"], text, b"s.k = v\n"),
            Case("dash between files", ["records", BASE, "-", OVERRIDE], text,
                 BASE_RECORDS + b"s.k = v\n" + OVERRIDE_RECORDS),
            Case("standard input is read once", ["records", "-", "-"], text, b"s.k = v\n"),
            # The section ends with its input: each input starts without one.
            Case("no section carried into the next file", ["records", "-", VALUE_AND_CHILDREN],
                 b"[s]\n", b"a = 2\na.b = 1\na.b = 3\n"),
        ])

    def test_large_input_through_a_pipe(self):
        # Far beyond any single read, so the buffer has to grow many times. One
        # repeated name keeps the tree to a single node.
        text = b"".join(b"k = v%d\n" % i for i in range(200000))
        output = self.output_of("records", stdin=text)
        self.assertEqual(text, output)


class LineNumbers(CommandTest):
    # Lines end at LF, CR or CR LF; a record is placed at the line of its key,
    # even when its value starts lines later.
    TEXT = b'a = 1\r\n\n[s]\rb = "x\ny"\nc\n\n= 3\nb = 4'
    BASE_LINES = (2, 4, 5, 7)

    def test_records_and_get_all(self):
        self.check_all([
            Case("records of standard input", ["records", "--line-numbers"], self.TEXT,
                 b"-:1:a = 1\n-:4:s.b = x\\ny\n-:6:s.c = 3\n-:9:s.b = 4\n"),
            Case("records of files in order", ["records", "-n", BASE, VALUE_AND_CHILDREN],
                 stdout=b"".join(b"%s:%d:%s\n" % (BASE.encode(), line, record)
                                 for line, record in zip(self.BASE_LINES, BASE_RECORDS.splitlines()))
                 + b"%s:2:a = 2\n%s:3:a.b = 1\n%s:4:a.b = 3\n"
                 % ((VALUE_AND_CHILDREN.encode(),) * 3)),
            Case("get --all", ["get", "--all", "-n", "-", "s.b"], self.TEXT,
                 b"-:4:x\ny\n-:9:4\n"),
            Case("get --all with nothing found", ["get", "--all", "-n", "-", "s.z"], self.TEXT,
                 status=1),
        ])

    def test_only_where_records_are_listed(self):
        for command in (["get", "-", "s.b"], ["tree"], ["json"], ["names"]):
            with self.subTest(command=command):
                self.check(Case("refused", [*command, "--line-numbers"], self.TEXT,
                                stderr="daduzozi: --line-numbers: applies to records and get "
                                       "--all only\n", status=2))


class Tree(CommandTest):
    def test_tree_lines(self):
        self.check_all([
            Case("one file", ["tree", BASE], stdout=BASE_TREE),
            Case("later files extend the tree, first value kept", ["tree", BASE, OVERRIDE],
                 stdout=b"name = base\nserver\n  host = localhost\n  port = 8080\n  tls\n"
                        b"    enabled = false\n    cert = /etc/cert.pem\n"),
            Case("a node with a value and children", ["tree", VALUE_AND_CHILDREN],
                 stdout=b"a = 2\n  b = 1\n"),
            Case("empty tree", ["tree"], b"\n"),
            Case("siblings after a deep subtree", ["tree"], b"a.b.c.d = 1\na.e = 2\nf = 3\n",
                 b"a\n  b\n    c\n      d = 1\n  e = 2\nf = 3\n"),
        ])

    def test_sample_configuration(self):
        # The README's first command shows exactly this.
        expected = (FIXTURES / "sample.tree").read_bytes()
        self.assertEqual(expected, self.output_of("tree", os.environ["DADUZOZI_SAMPLE"]))

    def test_deep_tree_climbs_back_to_the_root(self):
        # Sixteen levels are indented; deeper lines start with their depth
        # and a tab instead.
        depth = 300
        text = b".".join([b"n"] * depth) + b" = 1\nlast = 2\n"
        indent = [b"  " * level if level < 16 else b"%d\t" % level for level in range(depth)]
        expected = b"".join(indent[level] + b"n\n" for level in range(depth - 1))
        expected += indent[depth - 1] + b"n = 1\nlast = 2\n"
        self.assertEqual(expected, self.output_of("tree", stdin=text))


class Get(CommandTest):
    def test_get(self):
        self.check_all([
            Case("value of a dotted name", ["get", BASE, "server.tls.enabled"],
                 stdout=b"false\n"),
            Case("first value filed", ["get", VALUE_AND_CHILDREN, "a.b"], stdout=b"1\n"),
            Case("first over several files", ["get", BASE, OVERRIDE, "server.port"],
                 stdout=b"8080\n"),
            Case("only in a later file", ["get", BASE, OVERRIDE, "server.tls.cert"],
                 stdout=b"/etc/cert.pem\n"),
            Case("name alone reads standard input", ["get", "s.k"], b"[s]\nk = v\n", b"v\n"),
            Case("empty value", ["get", "k"], b'k = ""\n', b"\n"),
            Case("a node with a value and children", ["get", VALUE_AND_CHILDREN, "a"],
                 stdout=b"2\n"),
            Case("missing name", ["get", BASE, "server.nothing"], status=1),
            Case("a section has no value", ["get", BASE, "server"], status=1),
            Case("a key is found only with its section", ["get", BASE, "host"], status=1),
            Case("no segment names no node", ["get", BASE, ".."], status=1),
            # A NUL inside a stored name must not make a shorter name match.
            Case("whole name compared", ["get", "a"], b"a\0b = 1\na = 2\n", b"2\n"),
            # The name is split at dots as the builder splits record names.
            Case("empty segments skipped", ["get", "a..b."], b"[a]\nb = 1\n", b"1\n"),
            Case("two spellings of one path", ["get", "a.b"], b"a..b = 1\na.b = 2\n", b"1\n"),
            Case("a path node made before its own line", ["get", "x"], b"x.y = 1\nx = 2\n",
                 status=1),
        ])

    def test_raw_by_default(self):
        text = b'p = "C:\\Programs\\x\ty"\n'
        self.check_all([
            Case("bytes as they are", ["get", "p"], text, b"C:\\Programs\\x\ty\n"),
            Case("escaped on request", ["get", "--escape", "p"], text, b"C:\\\\Programs\\\\x\\ty\n"),
            Case("--raw says the same", ["get", "--raw", "p"], text, b"C:\\Programs\\x\ty\n"),
            Case("the last choice counts", ["get", "--raw", "--escape", "p"], text,
                 b"C:\\\\Programs\\\\x\\ty\n"),
        ])

    def test_all_null_and_default(self):
        text = b"[s]\nk = 1\nk = 2\n[t]\nk = 3\n[s]\nk = \"two\nlines\"\n"
        self.check_all([
            Case("every record in file order", ["get", "--all", "s.k"], text,
                 b"1\n2\ntwo\nlines\n"),
            Case("every record, NUL-ended", ["get", "--all", "-z", "s.k"], text,
                 b"1\x002\x00two\nlines\x00"),
            Case("--null", ["get", "--null", "t.k"], text, b"3\x00"),
            Case("records of both spellings", ["get", "--all", "a.b.c"],
                 b"[a.b]\nc = 1\n[a]\nb.c = 2\n", b"1\n2\n"),
            Case("--all finds a record the tree holds no value for", ["get", "--all", "x"],
                 b"x.y = 1\nx = 2\n", b"2\n"),
            Case("--all names records, not paths", ["get", "--all", "s..k"], text, status=1),
            Case("--all ignores --replace", ["get", "--all", "--replace", "s.k"], b"[s]\nk = 1\nk = 2\n",
                 b"1\n2\n"),
            Case("default when missing", ["get", "--default", "8080", "s.port"], text,
                 b"8080\n"),
            Case("default=", ["get", "--default=", "-z", "s.port"], text, b"\x00"),
            Case("default unused when found", ["get", "--default", "x", "t.k"], text, b"3\n"),
            Case("default with --all", ["get", "--all", "--default", "none", "q"], text,
                 b"none\n"),
            Case("default is not escaped", ["get", "--escape", "--default", "a\\b", "q"], text,
                 b"a\\b\n"),
        ])


    def test_a_value_read_otherwise_than_written_is_warned_about(self):
        cut = ('-:2:13: warning: the value ends at a blank: "Daily" is kept and "apt download'
               ' activities" is ignored\n')
        timer = b"[Unit]\nDescription=Daily apt download activities\nAfter=network.target\n"
        after_quote = '-:3:9: warning: text after the closing quote is ignored: "b"\n'
        many = b'k = a b\nk = c\nk = "d" b\n'
        self.check_all([
            Case("the value is printed, the warning goes to standard error",
                 ["get", "Unit.Description"], timer, b"Daily\n", cut),
            Case("--strict prints nothing and fails", ["get", "--strict", "Unit.Description"],
                 timer, stderr=cut, status=3),
            Case("a clean record in a file with findings", ["get", "--strict", "Unit.After"],
                 timer, b"network.target\n"),
            Case("a finding on the line before is not the record's",
                 ["get", "b"], b"a = 1 2\nb = 3\n", b"3\n"),
            Case("--all warns per record", ["get", "--all", "k"], many, b"a\nc\nd\n",
                 "-:1:5: warning: the value ends at a blank: \"a\" is kept and \"b\" is"
                 " ignored\n" + after_quote),
            Case("--all --strict", ["get", "--all", "--strict", "k"], many,
                 stderr="-:1:5: .*\n" + after_quote, status=3),
            Case("the first record answers", ["get", "k"], many, b"a\n", "-:1:5: .*\n"),
            Case("with --replace the last one", ["get", "--replace", "k"], many, b"d\n",
                 after_quote),
            Case("a key that takes a later line's \"=\"", ["get", "two"],
                 b"a = one\n  two\nb = 2\n", b"2\n",
                 '-:2:3: warning: key "two" has no "=" on its line and takes the "=" on line 3;'
                 " the text in between is passed over\n"),
            Case("each file is checked on its own, under --under too",
                 ["get", "--under", "u", BASE, "-", "u.server.x"], b"[server]\nx = 1 2\n",
                 b"1\n", '-:2:5: warning: the value ends at a blank: "1" is kept and "2" is'
                 " ignored\n"),
            Case("--default when nothing answers", ["get", "--strict", "--default", "0", "q"],
                 many, b"0\n"),
        ])

    def test_a_name_alone_reads_a_terminal_and_says_so(self):
        # get app.ini, NAME forgotten: app.ini is the NAME and standard
        # input is read; on a terminal that must not look like a hang.
        import pty
        leader, follower = pty.openpty()
        try:
            process = subprocess.Popen([DADUZOZI, "get", "app.ini"], stdin=follower,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            os.write(leader, b"app.ini = 1\n\x04")
            stdout, stderr = process.communicate(timeout=60)
        finally:
            os.close(leader)
            os.close(follower)
        self.assertEqual((b"1\n", b"daduzozi: standard input: reading it from the terminal;"
                          b" end it with Ctrl-D\n", 0), (stdout, stderr, process.returncode))
        self.check(Case("no word from a pipe", ["get", "app.ini"], b"app.ini = 1\n", b"1\n"))


class Names(CommandTest):
    def test_names(self):
        self.check_all([
            Case("root nodes", ["names", BASE], stdout=b"name\nserver\n"),
            Case("children of a path", ["names", "--path", "server", BASE, OVERRIDE],
                 stdout=b"host\nport\ntls\n"),
            Case("children of a deeper path", ["names", "--path=server.tls", BASE, OVERRIDE],
                 stdout=b"enabled\ncert\n"),
            Case("a leaf has no children", ["names", "--path", "name", BASE]),
            Case("a missing path", ["names", "--path", "nope", BASE], status=1),
            Case("no segment is the root", ["names", "--path", ".", BASE],
                 stdout=b"name\nserver\n"),
            Case("with --under", ["names", "--under", "app", "--path", "app", BASE],
                 stdout=b"name\nserver\n"),
            Case("with --replace, in the order of the tree", ["names", "--replace", "--path",
                                                              "server", BASE, OVERRIDE],
                 stdout=b"host\ntls\nport\n"),
            Case("raw names", ["names"], b'[x\ty]\nk = 1\n', b"x\ty\n"),
            Case("escaped on request", ["names", "--escape"], b'[x\ty]\nk = 1\n', b"x\\ty\n"),
            Case("NUL-ended", ["names", "-z"], b"a = 1\nb = 2\n", b"a\x00b\x00"),
            Case("empty tree", ["names"], b"; nothing\n"),
        ])


class Subtree(CommandTest):
    def test_path(self):
        self.check_all([
            Case("tree of one node", ["tree", "--path", "server.tls", BASE, OVERRIDE],
                 stdout=b"tls\n  enabled = false\n  cert = /etc/cert.pem\n"),
            Case("tree of a leaf", ["tree", "--path", "server.port", BASE],
                 stdout=b"port = 8080\n"),
            Case("tree of a missing path", ["tree", "--path", "server.nope", BASE], status=1),
            Case("tree of no segment", ["tree", "--path", "", BASE], stdout=BASE_TREE),
            Case("tree with --under", ["tree", "--under", "a.b", "--path", "a.b.server.tls",
                                       BASE], stdout=b"tls\n  enabled = false\n"),
            Case("json of one node", ["json", "--path", "server.tls", BASE],
                 stdout=b'[\n  {"name": "tls", "value": null, "children": [\n'
                        b'    {"name": "enabled", "value": "false", "children": []}\n  ]}\n]\n'),
            Case("json of a missing path", ["json", "--path", "nope", BASE], status=1),
        ])


class Layering(CommandTest):
    def test_replace(self):
        self.check_all([
            Case("later files replace earlier nodes", ["tree", "--replace", BASE, OVERRIDE],
                 stdout=b"name = base\nserver\n  host = localhost\n  tls\n    enabled = true\n"
                        b"    cert = /etc/cert.pem\n  port = 9090\n"),
            Case("a value replaces a whole section", ["tree", "--replace", BASE, "-"],
                 b"server = off\n", b"name = base\nserver = off\n"),
            Case("within one file the last value wins", ["tree", "--replace", VALUE_AND_CHILDREN],
                 stdout=b"a = 2\n  b = 3\n"),
            Case("records keep every line", ["records", "--replace", BASE, OVERRIDE],
                 stdout=BASE_RECORDS + OVERRIDE_RECORDS),
            Case("get answers from the tree", ["get", "--replace", BASE, OVERRIDE,
                                               "server.port"], stdout=b"9090\n"),
            Case("get --all still lists every record", ["get", "--all", "--replace", BASE,
                                                        OVERRIDE, "server.port"],
                 stdout=b"8080\n9090\n"),
        ])

    def test_under(self):
        indented_base = b"".join(b"    " + line + b"\n" for line in BASE_TREE.splitlines())
        self.check_all([
            Case("every file under the path", ["tree", "--under", "app.conf", BASE],
                 stdout=b"app\n  conf\n" + indented_base),
            Case("one path node reused for every file", ["tree", "--under=app.conf", BASE, "-"],
                 b"extra = 1\n", b"app\n  conf\n" + indented_base + b"    extra = 1\n"),
            Case("empty segments skipped", ["tree", "--under", ".a..b.", "-"], b"k = v\n",
                 b"a\n  b\n    k = v\n"),
            Case("path matching a parsed name", ["tree", "--under", "server", "-"],
                 b"[server]\nport = 1\n", b"server\n  server\n    port = 1\n"),
            Case("with replace, only below the path", ["tree", "--replace", "--under", "x", "-"],
                 b"k = 1\nk = 2\n", b"x\n  k = 2\n"),
            Case("records carry no path", ["records", "--under", "app", BASE],
                 stdout=BASE_RECORDS),
            Case("get finds values under the path", ["get", "--under", "app", BASE, "app.name"],
                 stdout=b"base\n"),
            Case("get without the path", ["get", "--under", "app", BASE, "name"], status=1),
            Case("last --under wins", ["tree", "--under", "a", "--under", "b", "-"], b"k = v\n",
                 b"b\n  k = v\n"),
        ])


# Each input line is one record "k = <value>" or a key line "<name> = v".
TEXT_ESCAPES = [
    ("tab, CR and LF in a quoted value", b'k = "a\tb\r\nc"\n', b"k = a\\tb\\r\\nc\n"),
    ("backslash", b"k = a\\b \n", b"k = a\\\\b\n"),
    ("NUL", b"k = a\0b \n", b"k = a\\x00b\n"),
    ("other control bytes", b'k = "\x01\x0b\x0c\x1b\x1f"\n', b"k = \\x01\\x0b\\x0c\\x1b\\x1f\n"),
    ("DEL", b"k = \x7f \n", b"k = \\x7f\n"),
    ("bytes from 0x80 unchanged", b"k = \xc3\xa9\x80\xff \n", b"k = \xc3\xa9\x80\xff\n"),
    ("printable ASCII unchanged", b'k = "!#$%&()*+,-./:;<=>?@[]^_`{|}~ \'"\n',
     b"k = !#$%&()*+,-./:;<=>?@[]^_`{|}~ '\n"),
    ("control byte in a name", b"\x01k\x1f = v\n", b"\\x01k\\x1f = v\n"),
]


class Escaping(CommandTest):
    def test_records_escape_control_bytes_and_backslashes(self):
        self.check_all([Case(title, ["records"], text, expected)
                        for title, text, expected in TEXT_ESCAPES])

    def test_raw_prints_the_bytes(self):
        # The raw line is the record's name and value exactly as stored.
        raw_cases = [
            ("tab, CR and LF", b'k = "a\tb\r\nc"\n', b"k = a\tb\r\nc\n"),
            ("backslash and NUL", b"k = a\\\0b \n", b"k = a\\\0b\n"),
            ("control byte in a name", b"\x01k = \x7f \n", b"\x01k = \x7f\n"),
        ]
        self.check_all([Case(title, ["records", "--raw"], text, expected)
                        for title, text, expected in raw_cases])

    def test_tree_and_get_escape_alike(self):
        text = b'[s\x01]\nk = "a\\b\nc"\n'
        self.check_all([
            Case("tree", ["tree"], text, b"s\\x01\n  k = a\\\\b\\nc\n"),
            Case("tree raw", ["tree", "--raw"], text, b"s\x01\n  k = a\\b\nc\n"),
            Case("get escaped", ["get", "--escape", "s\x01.k"], text, b"a\\\\b\\nc\n"),
            Case("get", ["get", "s\x01.k"], text, b"a\\b\nc\n"),
        ])


    def test_tree_lines_read_back_one_way(self):
        # Each pair is two different trees whose lines were once the same bytes.
        pairs = [
            ("a name beginning with blanks against a deeper node",
             (["tree"], b"[a]\nx = 1\n[a.  b.c]\nk = 1\n",
              b"a\n  x = 1\n  \\x20 b\n    c\n      k = 1\n"),
             (["tree"], b"[a]\nx = 1\n[a.x]\nb. = 1\nc.k = 1\n",
              b"a\n  x = 1\n    b\n    c\n      k = 1\n")),
            ("a node named with \" = \" against a node with a value",
             (["tree", "--under", "x = y"], b"k = 1\n", b"x \\x3d y\n  k = 1\n"),
             (["tree"], b"x = y\nx.k = 1\n", b"x = y\n  k = 1\n")),
        ]
        for title, first, second in pairs:
            self.check_all([Case(title, *first), Case(title + ", the other tree", *second)])
        self.check(Case("raw keeps the bytes", ["tree", "--raw", "--under", " x = y"], b"k = 1\n",
                        b" x = y\n  k = 1\n"))


def node(name, value=None, *children):
    return {"name": name, "value": value, "children": list(children)}


class Json(CommandTest):
    def json_of(self, *args, stdin=b""):
        output = self.output_of("json", *args, stdin=stdin)
        # Strict decoding first: the output must be UTF-8 whatever the input.
        return json.loads(output.decode("utf-8"))

    def test_structure(self):
        cases = [
            ("empty", [], b"", []),
            ("one file", [BASE], b"",
             [node("name", "base"),
              node("server", None, node("host", "localhost"), node("port", "8080"),
                   node("tls", None, node("enabled", "false")))]),
            ("a node with a value and children", [VALUE_AND_CHILDREN], b"",
             [node("a", "2", node("b", "1"))]),
            ("repeated key: first value kept", ["-"], b"k = 1\nk = 2\n", [node("k", "1")]),
            ("repeated key with replace", ["--replace", "-"], b"k = 1\nk = 2\n",
             [node("k", "2")]),
            ("empty value is a string", ["-"], b'k = ""\n', [node("k", "")]),
            ("under a path", ["--under", "p", "-"], b"k = v\n", [node("p", None, node("k", "v"))]),
            ("quotes and backslashes", ["-"], b'k = "say \\"hi\\""\n',
             [node("k", 'say \\"hi\\"')]),
            ("NUL and control bytes", ["-"], b'k = "a\0\x01\n\x7f"\n',
             [node("k", "a\0\x01\n\x7f")]),
            ("valid UTF-8", ["-"], "k\u00e9 = \u20ac\U0001f600 \n".encode(),
             [node("k\u00e9", "\u20ac\U0001f600")]),
            ("invalid UTF-8 as surrogate escapes", ["-"], b"k\xff = a\x80b\xc3 \n",
             [node("k\udcff", "a\udc80b\udcc3")]),
        ]
        for title, args, stdin, expected in cases:
            with self.subTest(title):
                self.assertEqual(expected, self.json_of(*args, stdin=stdin))

    def test_sibling_order_with_replace(self):
        # A replaced node moves to the end of its siblings.
        self.assertEqual(
            [node("name", "base"),
             node("server", None, node("host", "localhost"),
                  node("tls", None, node("enabled", "true"), node("cert", "/etc/cert.pem")),
                  node("port", "9090"))],
            self.json_of("--replace", BASE, OVERRIDE))

    def test_bytes_survive_the_round_trip(self):
        # Each value must decode to the original bytes under the
        # surrogateescape convention, and valid UTF-8 must stay characters.
        every_byte = bytes(b for b in range(256) if b != ord('"'))
        values = [
            ("every byte but the quote", every_byte),
            ("overlong forms", b"\xc0\x80\xc1\xbf\xe0\x80\x80\xf0\x80\x80\x80"),
            ("surrogates", b"\xed\xa0\x80\xed\xbf\xbf"),
            ("above U+10FFFF", b"\xf4\x90\x80\x80\xf5\x80\x80\x80"),
            ("truncated sequences", b"\xe2\x82\xe2\x82\xac\xf0\x9f\x98"),
            ("lone continuation bytes", b"\x80\xbf"),
            ("boundaries of the valid ranges",
             b"\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80"
             b"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"),
        ]
        for title, value in values:
            with self.subTest(title):
                tree = self.json_of(stdin=b'k = "' + value + b'"\n')
                decoded = tree[0]["value"]
                self.assertEqual(value.decode("utf-8", "surrogateescape"), decoded)
                self.assertEqual(value, decoded.encode("utf-8", "surrogateescape"))

    def test_layout(self):
        self.assertEqual(
            b'[\n  {"name": "a", "value": "2", "children": [\n'
            b'    {"name": "b", "value": "1", "children": []}\n  ]},\n'
            b'  {"name": "c", "value": null, "children": [\n'
            b'    {"name": "d", "value": "\\u0001", "children": []}\n  ]}\n]\n',
            self.output_of("json", VALUE_AND_CHILDREN, "-", stdin=b'[c]\nd = "\x01"\n'))
        self.assertEqual(b"[]\n", self.output_of("json", stdin=b""))

    def test_nodes_past_sixteen_levels_share_their_parents_line(self):
        text = b".".join(b"n%d" % level for level in range(18)) + b" = 1\n"
        lines = self.output_of("json", stdin=text).split(b"\n")
        opening = b'{"name": "n%d", "value": null, "children": ['
        self.assertEqual([b"["] + [b"  " * (level + 1) + opening % level for level in range(15)] +
                         [b"  " * 16 + opening % 15 +
                          b'{"name":"n16","value":null,"children":['
                          b'{"name":"n17","value":"1","children":[]}]}]}'] +
                         [b"  " * level + b"]}" for level in range(15, 0, -1)] + [b"]", b""],
                         lines)

    def test_deep_tree(self):
        depth = 300
        tree = self.json_of(stdin=b".".join([b"n"] * depth) + b" = 1\nlast = 2\n")
        self.assertEqual(node("last", "2"), tree[1])
        level, nodes = tree[0], 1
        while level["children"]:
            self.assertEqual((None, 1), (level["value"], len(level["children"])))
            level, nodes = level["children"][0], nodes + 1
        self.assertEqual((depth, "1"), (nodes, level["value"]))

    def test_raw_does_not_change_json(self):
        text = b'k = "a\0\n"\n'
        self.assertEqual(self.output_of("json", stdin=text),
                         self.output_of("json", "--raw", stdin=text))


class Errors(CommandTest):
    def test_unreadable_input(self):
        self.check_all([
            Case("missing file", ["records", MISSING], status=2,
                 stderr="daduzozi: " + re.escape(MISSING) + ": No such file or directory\n"),
            Case("directory", ["tree", str(FIXTURES)], status=2,
                 stderr="daduzozi: " + re.escape(str(FIXTURES)) + ": Is a directory\n"),
            Case("no partial output after a good file", ["records", BASE, MISSING], status=2,
                 stderr="daduzozi: " + re.escape(MISSING) + ": No such file or directory\n"),
            Case("get stops before looking", ["get", BASE, MISSING, "name"], status=2,
                 stderr="daduzozi: " + re.escape(MISSING) + ": No such file or directory\n"),
        ])

    def test_directory_on_standard_input(self):
        directory = os.open(FIXTURES, os.O_RDONLY)
        try:
            result = subprocess.run([DADUZOZI, "records"], stdin=directory, capture_output=True,
                                    timeout=120)
        finally:
            os.close(directory)
        self.assertEqual((b"", b"daduzozi: standard input: Is a directory\n", 2),
                         (result.stdout, result.stderr, result.returncode))

    def test_failed_output(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([DADUZOZI, "records", BASE], stdout=full,
                                    stderr=subprocess.PIPE, timeout=120)
        self.assertEqual((b"daduzozi: standard output: No space left on device\n", 2),
                         (result.stderr, result.returncode))


    def test_failed_output_stops_at_the_first_failed_write(self):
        if not shutil.which("strace"):
            self.assertNotEqual("true", os.environ.get("CI"), "CI installs strace")
            self.skipTest("strace is not installed")
        text = b"".join(b"key%d = %s\n" % (i, b"v" * 40) for i in range(20000))  # about 1 MB
        with tempfile.TemporaryDirectory() as directory:
            log = Path(directory, "writes")
            with open("/dev/full", "wb") as full:
                result = subprocess.run(
                    ["strace", "-f", "-qq", "-e", "trace=write", "-e", "signal=none", "-o", log,
                     DADUZOZI, "records"],
                    input=text, stdout=full, stderr=subprocess.PIPE, timeout=120,
                    env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))  # no leak check under ptrace
            writes = [line for line in log.read_text().splitlines() if "write(1," in line]
        self.assertEqual((b"daduzozi: standard output: No space left on device\n", 2),
                         (result.stderr, result.returncode))
        self.assertEqual(1, len(writes), writes[:3])

    def test_control_bytes_in_error_messages_are_escaped(self):
        self.check_all([
            Case("file name", ["records", "\x1b[2J\x07gone\\.ini"], status=2,
                 stderr=re.escape("daduzozi: \\x1b[2J\\x07gone\\\\.ini: No such file or directory\n")),
            Case("unknown option", ["records", "--\x1b]0;x\x07"], status=2,
                 stderr=re.escape("daduzozi: --\\x1b]0;x\\x07: unknown option") + r" \(see"
                 r" daduzozi --help\)\n"),
        ])


class CommandLine(CommandTest):
    def test_usage_errors(self):
        help_hint = r" \(see daduzozi --help\)\n"
        self.check_all([
            Case("no command", [], status=2,
                 stderr="daduzozi: missing command: one of records, tree, json, get, names, check, format, set, unset"
                 + help_hint),
            Case("unknown command", ["list", BASE], status=2,
                 stderr="daduzozi: list: unknown command" + help_hint),
            Case("unknown option", ["records", "--frob", BASE], status=2,
                 stderr="daduzozi: --frob: unknown option" + help_hint),
            Case("unknown short option", ["records", "-x"], status=2,
                 stderr="daduzozi: -x: unknown option" + help_hint),
            Case("option with a value it does not take", ["records", "--raw=1"], status=2,
                 stderr="daduzozi: --raw=1: unknown option" + help_hint),
            Case("--under without PATH", ["tree", BASE, "--under"], status=2,
                 stderr="daduzozi: --under: missing PATH\n"),
            Case("get without NAME", ["get"], status=2, stderr="daduzozi: get: missing NAME\n"),
            Case("--path without PATH", ["tree", "--path"], status=2,
                 stderr="daduzozi: --path: missing PATH\n"),
            Case("--default without VALUE", ["get", "k", "--default"], status=2,
                 stderr="daduzozi: --default: missing VALUE\n"),
            Case("--all outside get", ["records", "--all"], status=2,
                 stderr="daduzozi: --all: does not apply to this command" + help_hint),
            Case("--default outside get", ["tree", "--default", "x"], status=2,
                 stderr="daduzozi: --default: does not apply to this command" + help_hint),
            Case("-z outside get and names", ["tree", "-z"], status=2,
                 stderr="daduzozi: --null: does not apply to this command" + help_hint),
            Case("--path for get", ["get", "--path", "a", "k"], status=2,
                 stderr="daduzozi: --path: does not apply to this command" + help_hint),
            Case("--path for records", ["records", "--path", "a"], status=2,
                 stderr="daduzozi: --path: does not apply to this command" + help_hint),
            Case("--all with --under", ["get", "--all", "--under", "a", "a.k"], status=2,
                 stderr="daduzozi: --all: records carry no --under path\n"),
            Case("bad option before a missing file", ["records", MISSING, "--frob"], status=2,
                 stderr="daduzozi: --frob: unknown option" + help_hint),
            Case("--strict outside get", ["records", "--strict"], status=2,
                 stderr="daduzozi: --strict: does not apply to this command" + help_hint),
            Case("--max-memory without SIZE", ["records", "--max-memory"], status=2,
                 stderr="daduzozi: --max-memory: missing SIZE\n"),
        ] + [Case("--max-memory " + size, ["records", "--max-memory=" + size], status=2,
                  stderr="daduzozi: %s: not a size: a number of bytes, or of KiB, MiB, GiB or TiB"
                  " with the suffix K, M, G or T\n" % re.escape(size))
             for size in ("0", "", "12X", "1MB", "-1", "99999999999999999999", "20000000T")])

    def test_option_placement(self):
        text = b'k = "a\tb"\n'
        self.check_all([
            Case("before the command", ["--raw", "records"], text, b"k = a\tb\n"),
            Case("after the files", ["records", "-", "--raw"], text, b"k = a\tb\n"),
            Case("after -- an option is a file", ["records", "--", "--raw"], status=2,
                 stderr="daduzozi: --raw: No such file or directory\n"),
        ])

    def test_file_named_like_an_option(self):
        with tempfile.TemporaryDirectory() as directory:
            Path(directory, "--odd.ini").write_bytes(b"k = v\n")
            result = run(["records", "--", "--odd.ini"], cwd=directory)
        self.assertEqual((b"k = v\n", b"", 0), (result.stdout, result.stderr, result.returncode))

    def test_help(self):
        for args in (["--help"], ["-h"], ["records", BASE, "--help"], ["--help", "--frob"]):
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual((b"", 0), (result.stderr, result.returncode))
                text = result.stdout.decode()
                for word in ("records", "tree", "json", "get", "names", "NAME", "--replace",
                             "--under PATH", "--path PATH", "--all", "--default VALUE", "--null",
                             "--escape", "--raw", "--help", "--version", "Exit status",
                             "-n, --line-numbers", "--strict", "--select KIND", "--ignore KIND",
                             "--max-memory SIZE", "--type TYPE",
                             "daduzozi format [OPTION]... [FILE]"):
                    self.assertIn(word, text)

    def test_version(self):
        self.check(Case("version", ["--version"],
                        stdout=b"daduzozi " + os.environ["DADUZOZI_VERSION"].encode() + b"\n"))


    def test_man_page_examples_stand_apart(self):
        # Every example is its own paragraph: a description, then the
        # indented command.
        page = (Path(__file__).resolve().parents[2] / "docs" / "daduzozi.1").read_text()
        examples = page.split(".SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0].splitlines()
        for at, line in enumerate(examples):
            if not line.startswith("."):
                with self.subTest(line):
                    self.assertTrue(at == 0 or examples[at - 1] == ".PP", examples[at - 1])


README = Path(__file__).resolve().parents[2] / "README.md"
GUIDE_HEADING = "## Reading files written for other INI readers"


def guide_rows():
    """The rows of the README's reading guide, each a list of its cells."""
    text = README.read_text(encoding="utf-8")
    section = text.split(GUIDE_HEADING, 1)[1].split("\n## ", 1)[0]
    table = [line for line in section.splitlines() if line.startswith("|")]
    return [[cell.strip() for cell in line.strip("|").split(" | ")] for line in table[2:]]


def code_span(cell):
    match = re.fullmatch(r"`(.*)`", cell)
    assert match, "not one code span: " + cell
    return match.group(1)


def guide_input(cell):
    """A file's lines: ↵ a line feed, \\xHH a byte; the file ends with a line feed."""
    text = code_span(cell).replace("\u21b5", "\n").encode("utf-8")
    text = re.sub(rb"\\x([0-9a-f]{2})", lambda match: bytes([int(match.group(1), 16)]), text)
    return text if text.endswith(b"\n") else text + b"\n"


class ReadingGuide(CommandTest):
    """Every row of the README's table of constructs written for other readers
    is what the command makes of its examples."""

    def test_every_row(self):
        rows = guide_rows()
        self.assertTrue(rows, "the table under " + GUIDE_HEADING)
        for construct, written, reads, rewritten, reads_then in rows:
            for text, expected in ((written, reads), (rewritten, reads_then)):
                with self.subTest(construct, text=text):
                    records = self.output_of("records", stdin=guide_input(text))
                    self.assertEqual(code_span(expected),
                                     ", ".join(records.decode("utf-8").splitlines()))


class OutputBounds(CommandTest):
    """No output grows faster than its input: the shapes that once made the
    tree and JSON quadratic stay within a constant factor of it."""

    DEEP = b".".join([b"n"] * 40000) + b" = 1\n"  # 80 KB, 40,000 levels

    def test_forty_thousand_levels(self):
        for command in ("tree", "json"):
            with self.subTest(command):
                output = self.output_of(command, stdin=self.DEEP)
                self.assertLess(len(output), 20 * len(self.DEEP))
        self.assertTrue(self.output_of("tree", stdin=self.DEEP).endswith(b"\n39999\tn = 1\n"))
        # Too deep for Python's decoder: the whole text, laid out by hand.
        lined, opening = 16, b'{"name": "n", "value": null, "children": ['
        expected = (b"[\n" + b"".join(b"  " * (level + 1) + opening + b"\n"
                                      for level in range(lined - 1)) +
                    b"  " * lined + opening + b'{"name":"n","value":null,"children":[' *
                    (40000 - lined - 1) + b'{"name":"n","value":"1","children":[]}' +
                    b"]}" * (40000 - lined) +
                    b"".join(b"\n" + b"  " * level + b"]}" for level in range(lined - 1, 0, -1)) +
                    b"\n]\n")
        self.assertEqual(expected, self.output_of("json", stdin=self.DEEP))

    def test_hostile_shapes(self):
        # The factors docs/reliability.md states, with what a constant part
        # (the indented levels, the closing lines) may add. Records are left
        # out: each repeats its section's name, so they grow with the
        # records the library holds rather than with the input.
        bounds = {"tree": 12, "json": 23, "get": 4}
        control_names = b"".join(bytes([1 + at // 26, 65 + at % 26]) + b"=1\n" for at in range(780))
        shapes = [
            ("deep control-byte names", b".".join([b"\x01"] * 20000) + b" = 1\n"),
            ("deep bytes that are not UTF-8", b".".join([b"\xff"] * 20000) + b" = 1\n"),
            ("many short names at depth 15", b"[" + b".".join([b"n"] * 15) + b"]\n" + control_names),
            ("a long value of control bytes", b'k = "' + b"\x01" * 100000 + b'"\n'),
        ]
        for title, text in shapes:
            for command, factor in bounds.items():
                args = (command, "--escape", "-", "k") if command == "get" else (command, "-")
                with self.subTest(title, command=command):
                    result = run(args, text)
                    self.assertLessEqual(len(result.stdout), factor * len(text) + 4096)


def limit_address_space(size):
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (size, size))


@unittest.skipIf(os.environ.get("DADUZOZI_SANITIZED"), "sanitizers reserve more address space")
class Memory(CommandTest):
    """Out of memory is reported as a failure, never printed as a result."""

    def test_input_larger_than_memory(self):
        with open("/dev/zero", "rb") as endless:
            result = subprocess.run([DADUZOZI, "records"], stdin=endless, capture_output=True,
                                    timeout=120, preexec_fn=limit_address_space(256 << 20))
        self.assertEqual((b"", b"daduzozi: standard input: out of memory\n", 2),
                         (result.stdout, result.stderr, result.returncode))

    def test_records_larger_than_memory(self):
        # 16 MiB of input is read in one block well inside the limit, but its
        # four million records need far more than the limit leaves.
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory, "big.ini")
            path.write_bytes(b"a=b\n" * (4 << 20))
            result = run(["records", str(path)], preexec_fn=limit_address_space(128 << 20))
        self.assertEqual((b"", ("daduzozi: %s: out of memory\n" % path).encode(), 2),
                         (result.stdout, result.stderr, result.returncode))


class MemoryBudget(CommandTest):
    """A text that needs more memory than --max-memory is refused, nothing printed."""

    # A long section name is carried by every record of the section, and a
    # dotted name makes a node per level: a few hundred kilobytes of text
    # ask for hundreds of megabytes.
    LONG_SECTION = b"[" + b"s" * 20000 + b"]\n" + b"k=1\n" * 5000
    DEEP_NAMES = b"".join(b"k%d.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a=1\n" % i
                          for i in range(20000))

    def test_refused_past_the_budget(self):
        for title, text in (("long section name", self.LONG_SECTION),
                            ("deep dotted names", self.DEEP_NAMES)):
            for command in (["records"], ["tree"], ["get", "s.k"], ["check"]):
                with self.subTest(title, command=command):
                    self.check(Case(title, [*command, "--max-memory", "8M"], text, status=2,
                                    stderr="daduzozi: standard input: the text needs more than 8"
                                    " MiB \\(--max-memory\\)\n"))

    def test_within_the_budget(self):
        # The same texts pass a budget that holds them, and by default.
        for options in (["--max-memory=512M"], ["--max-memory", "1G"], []):
            with self.subTest(options=options):
                records = self.output_of("records", *options, stdin=self.LONG_SECTION)
                self.assertEqual(5000, records.count(b"\n"))
        self.assertEqual(b"1\n", self.output_of("get", "--max-memory", "64K", "s.k",
                                                 stdin=b"[s]\nk=1\n"))

    def test_the_budget_in_the_message(self):
        # Rounded down, so that the message stays true.
        for size, shown in (("1500", "1 KiB"), ("1000", "1000 bytes"), ("3000K", "2 MiB"),
                            ("4M", "4 MiB")):
            with self.subTest(size=size):
                self.check(Case(size, ["records", "--max-memory", size, "-"], self.LONG_SECTION,
                                status=2, stderr="daduzozi: standard input: the text needs more"
                                " than %s \\(--max-memory\\)\n" % shown))

    def test_a_later_file_over_the_budget(self):
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory, "big.ini")
            path.write_bytes(self.LONG_SECTION)
            self.check(Case("first file read, second refused",
                            ["tree", "--max-memory", "4M", BASE, str(path)], status=2,
                            stderr="daduzozi: " + re.escape(str(path)) + ": the text needs more"
                            " than 4 MiB \\(--max-memory\\)\n"))


@unittest.skipUnless(os.environ.get("VALGRIND"), "valgrind not found")
class Valgrind(CommandTest):
    """Memcheck must see no error and no block left unreleased."""

    MEMCHECK = (os.environ.get("VALGRIND", ""), "--quiet", "--error-exitcode=99",
                "--leak-check=full", "--show-leak-kinds=all", "--errors-for-leak-kinds=all")

    def test_clean_runs(self):
        cases = [
            Case("layered json under a path", ["json", "--replace", "--under", "a.b", BASE,
                                               OVERRIDE, "-"], b"k = \xff\0\n",
                 self.output_of("json", "--replace", "--under", "a.b", BASE, OVERRIDE, "-",
                                stdin=b"k = \xff\0\n")),
            Case("get misses after a tree was built", ["get", BASE, VALUE_AND_CHILDREN, "zz"],
                 status=1),
            Case("failure after a file was parsed", ["tree", BASE, MISSING], status=2,
                 stderr="daduzozi: " + re.escape(MISSING) + ": No such file or directory\n"),
            Case("a warning on the answer, from the parse itself", ["get", "k"], b"k = a b\n",
                 b"a\n", "-:1:5: warning: .*\n"),
            Case("a warning on the answer, from a second parse", ["get", "--all", BASE, "-", "k"],
                 b"k = a b\n", b"a\n", "-:1:5: warning: .*\n"),
            Case("refused past the budget", ["records", "--max-memory=1K"], b"[s]\n" + b"k=1\n" * 50,
                 status=2, stderr="daduzozi: standard input: the text needs more than 1 KiB .*\n"),
        ]
        for case in cases:
            with self.subTest(case.title):
                self.check(case, prefix=self.MEMCHECK)


if __name__ == "__main__":
    unittest.main()
