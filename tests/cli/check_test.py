#!/usr/bin/env python3
"""Runs `daduzozi check` on small inputs and on real-looking files.

Uses the environment of cli_test.py. Run one group with:
check_test.py CheckFindings (or any other class name below).
"""

import json
import os
import random
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

from cli_test import BASE, DADUZOZI, FIXTURES, MISSING, OVERRIDE, VALUE_AND_CHILDREN, run

SAMPLE = os.environ["DADUZOZI_SAMPLE"]
CHECK_FIXTURES = FIXTURES / "check"
README = Path(__file__).resolve().parents[2] / "README.md"

QUOTE_IT = "; quote the value"
NO_RECORD_HINT = '; write key = "" for an empty value'
ONE_WORD = "; write the key as one word; a dotted key such as Name.de names a variant"
HEADER_NAME = ('; write the name without quotes, "=" or "["; a dotted name nests, as in'
               " [remote.origin]")
LATER_EQUALS = '; give the key an "=", or put a value that spans lines in double quotes'
ONE_OF_THEM = "; keep one of the lines; get --all lists every value"
OWN_NAME = "; give the value a name of its own"

# Each row: a title, the input on standard input, the options, and the
# findings it must give in order, each as its kind and its text line.
FINDINGS = [
    ("a bare value with more text after it", b"Name=Python (v3.11)\n", [], [
        ("bare-value-cut", '-:1:6: warning: the value ends at a blank: "Python" is kept and'
         ' "(v3.11)" is ignored' + QUOTE_IT)]),
    ("a vertical tab ends a bare value too", b"k = a\x0bb\n", [], [
        ("bare-value-cut", '-:1:5: warning: the value ends at a blank: "a" is kept and "b" is'
         " ignored" + QUOTE_IT)]),
    ("an indented continuation line takes the next \"=\"", b"a = one\n  two\nb = 2\n", [], [
        ("key-takes-later-equals", '-:2:3: warning: key "two" has no "=" on its line and takes'
         ' the "=" on line 3; the text in between is passed over' + LATER_EQUALS)]),
    ("an empty key, then a list that swallows a header",
     b"deps =\n    pytest\n[lint]\nx = 1\n", [], [
         ("empty-value", '-:1:1: warning: key "deps" has nothing after "=" and makes no record'
          + NO_RECORD_HINT),
         ("key-takes-later-equals", '-:2:5: warning: key "pytest" has no "=" on its line and'
          ' takes the "=" on line 4; the text in between is passed over' + LATER_EQUALS),
         ("swallowed-header", '-:3:1: warning: section header "[lint]" is passed over by the'
          ' key "pytest" on line 2 and starts no section; give that key an "="')]),
    # One cause, one finding: the key that takes a later "=" says why it makes
    # no record, and the key cut on its line needs no warning of its own.
    ("a key line whose \"=\" has nothing after it", b"k\nz =\nn = 1\n", [], [
        ("key-takes-later-equals", '-:1:1: warning: key "k" has no "=" on its line and takes'
         ' the "=" on line 2; the text in between is passed over, and nothing follows that "=",'
         ' so it makes no record' + LATER_EQUALS)]),
    ("a continuation line of tox.ini", b"[testenv]\ndeps =\n    pytest\n    coverage\n"
     b"commands =\n    pytest {posargs}\n", [], [
        ("empty-value", '-:2:1: warning: key "deps" has nothing after "=" and makes no record'
         + NO_RECORD_HINT),
        ("key-takes-later-equals", '-:3:5: warning: key "pytest" has no "=" on its line and'
         ' takes the "=" on line 5; the text in between is passed over, and nothing follows'
         ' that "=", so it makes no record' + LATER_EQUALS),
        ("key-without-equals", '-:6:5: warning: key "pytest" has no "=" before the end of the'
         ' input and makes no record; give the key an "=" and a value')]),
    ("text after a closing quote", b'k = "a" b\n', [], [
        ("text-after-quote", '-:1:9: warning: text after the closing quote is ignored: "b"; put'
         ' it inside the quotes, or after ";" as a comment')]),
    ("text after a header", b"[s] junk\nk = v\n", [], [
        ("text-after-header", '-:1:5: warning: text after "]" is ignored: "junk"; remove it, or'
         ' write it after ";" as a comment')]),
    ("a header without \"]\" on its line", b"[abc\nk = 1\n]\nz = 1\n", [], [
        ("header-without-bracket", '-:1:1: warning: section header has no "]" on its line; the'
         ' text up to the "]" on line 3 is passed over; close the header with "]" on its line')]),
    ("a header name cut at a quote", b'[remote "origin"]\nurl = x\n', [], [
        ("header-name-cut", '-:1:1: warning: section name is cut at a double quote: the section'
         ' is "remote"' + HEADER_NAME)]),
    ("a header name cut at \"=\"", b"[a=b]\nk = v\n", [], [
        ("header-name-cut", '-:1:1: warning: section name is cut at "=": the section is "a"'
         + HEADER_NAME)]),
    ("a header name cut to nothing", b'["x"]\nk = v\n', [], [
        ("header-name-cut", "-:1:1: warning: section name is cut at a double quote: the name is"
         " empty, so the header ends the section" + HEADER_NAME)]),
    # The record the cut key hides is said by the warning at the key alone.
    ("a key cut at \"[\" files under one name", b"Name=Hello\nName[de]=Hallo\n", [], [
        ("key-cut", '-:2:1: warning: key "Name" ends at "[" and "[de]" before "=" is passed'
         ' over, so the line files under "Name"' + ONE_WORD)]),
    # Names asked for out of the order their nodes were made: the sibling
    # after the one found last is then another node.
    ("repeated names out of order", b"a=1\nb=2\nc=3\na=4\nc=5\nx.a=1\nx.b=2\ny=1\nx.b=3\n", [], [
        ("hidden-record", '-:4:1: note: "a" is not in the tree: the value of line 1 stands there'
         + ONE_OF_THEM),
        ("hidden-record", '-:5:1: note: "c" is not in the tree: the value of line 3 stands there'
         + ONE_OF_THEM),
        ("hidden-record", '-:9:1: note: "x.b" is not in the tree: the value of line 7 stands'
         " there" + ONE_OF_THEM)]),
    ("a key cut at an apostrophe", b"it's = x\n", [], [
        ("key-cut", '-:1:1: warning: key "it" ends at an apostrophe and "\'s" before "=" is'
         ' passed over, so the line files under "it"' + ONE_WORD)]),
    ("a single-quoted value cut at a blank", b"k = 'a b'\n", [], [
        ("single-quoted-value", "-:1:5: warning: single quotes do not quote: the value is"
         " \"'a\", quotes included, and \"b'\" is ignored; use double quotes")]),
    ("a single-quoted word keeps its quotes", b"k = 'a'\n", [], [
        ("single-quoted-value", "-:1:5: warning: single quotes do not quote: the value is"
         " \"'a'\", quotes included; use double quotes")]),
    ("\"key =\" with nothing after it", b"k =\nz = 1\n", [], [
        ("empty-value", '-:1:1: warning: key "k" has nothing after "=" and makes no record'
         + NO_RECORD_HINT)]),
    ("\"key =\" at the end of the input", b"k =", [], [
        ("empty-value", '-:1:1: warning: key "k" has nothing after "=" and makes no record'
         + NO_RECORD_HINT)]),
    ("a quoted value left open", b'a = 1\nk = "never\nb = 2\n', [], [
        ("unclosed-quote", '-:2:5: warning: the quoted value of "k" is not closed before the end'
         ' of the input and makes no record; close the quote')]),
    ("an escaped quote does not close", b'k = "x\\" y\n', [], [
        ("unclosed-quote", '-:1:5: warning: the quoted value of "k" is not closed before the end'
         ' of the input and makes no record; close the quote')]),
    ("a header left open", b"[abc\nk = 1\n", [], [
        ("unclosed-header", '-:1:1: warning: section header "[abc" has no "]" before the end of'
         ' the input, which is all passed over; close the header with "]" on its line')]),
    ("a key without \"=\" at the end", b"k = 1\nlast\n", [], [
        ("key-without-equals", '-:2:1: warning: key "last" has no "=" before the end of the'
         ' input and makes no record; give the key an "=" and a value')]),
    ("a repeated name: the first wins", b"k = 1\nk = 2\n", [], [
        ("hidden-record", '-:2:1: note: "k" is not in the tree: the value of line 1 stands'
         " there" + ONE_OF_THEM)]),
    ("a repeated name with --replace: the last wins", b"k = 1\nk = 2\n", ["--replace"], [
        ("hidden-record", '-:1:1: note: "k" is not in the tree: the value of line 2 stands'
         " there" + ONE_OF_THEM)]),
    ("two spellings of one path", b"a..b = 1\na.b = 2\n", [], [
        ("hidden-record", '-:2:1: note: "a.b" is not in the tree: it files into the node of'
         ' "a..b" on line 1, whose value stands there; spell the name one way')]),
    ("a value where a section stands", b"[x]\ny = 1\n[]\nx = 2\n", [], [
        ("hidden-record", '-:4:1: note: "x" is not in the tree: the name is a node without'
         ' value, made for "x.y" on line 2' + OWN_NAME)]),
    ("a value released by --replace", b"a.b = 1\na = 2\n", ["--replace"], [
        ("hidden-record", '-:1:1: note: "a.b" is not in the tree: "a" on line 2 replaced a node'
         " above it" + OWN_NAME)]),
    ("an empty key in a section", b"[s]\n= v\n", [], [
        ("hidden-record", '-:2:1: note: "s." is not in the tree: a name that ends with a dot'
         " makes no leaf; give the key a name")]),
    ("control bytes in quoted text are escaped", b"k = \x1b[2J x\n", [], [
        ("bare-value-cut", '-:1:5: warning: the value ends at a blank: "\\x1b[2J" is kept and'
         ' "x" is ignored' + QUOTE_IT)]),
    ("long text is cut short", b"k = v " + b"w" * 50 + b"\n", [], [
        ("bare-value-cut", '-:1:5: warning: the value ends at a blank: "v" is kept and "'
         + "w" * 40 + '..." is ignored' + QUOTE_IT)]),
]

# Trailing comments, in every place where text after a value or header is
# ignored, are how such lines are meant to end.
CLEAN = (b"; a comment\n# another\n[s] ; the section\nk = v ; a note\nj = v # a note\n"
         b'q = "a b" ; a note\n[t]\r\nk = ""\r\n\r\n[ u ]\nk = "one\ntwo"\nlast = end')


def check(args, stdin=b""):
    return run(["check", *args], stdin)


def text_lines(findings):
    return "".join(line + "\n" for _, line in findings).encode()


def summary(warnings, notes, files):
    counts = [f"{count} {word}{'' if count == 1 else 's'}"
              for count, word in ((warnings, "warning"), (notes, "note")) if count]
    return (", ".join(counts) + f" in {files} file{'' if files == 1 else 's'}\n").encode()


def expected_status(lines):
    return 1 if any(": warning: " in line for line in lines) else 0


class CheckFindings(unittest.TestCase):
    def test_each_finding(self):
        for title, text, options, findings in FINDINGS:
            with self.subTest(title, text=text):
                result = check(options, text)
                lines = [line for _, line in findings]
                self.assertEqual(text_lines(findings).decode(), result.stdout.decode())
                self.assertEqual(summary(sum(": warning: " in line for line in lines),
                                         sum(": note: " in line for line in lines), 1),
                                 result.stderr)
                self.assertEqual(expected_status(lines), result.returncode)

    def test_json_carries_the_same_findings(self):
        for title, text, options, findings in FINDINGS:
            with self.subTest(title, text=text):
                result = check(["--format=json", *options], text)
                document = json.loads(result.stdout)
                self.assertEqual([kind for kind, _ in findings],
                                 [finding["kind"] for finding in document])
                as_text = ["%s:%d:%d: %s: %s; %s" % (f["file"], f["line"], f["column"],
                                                     f["severity"], f["message"], f["hint"])
                           for f in document]
                self.assertEqual([line for _, line in findings],
                                 [escape_like_text(line) for line in as_text])
                self.assertEqual(expected_status(as_text), result.returncode)

    def test_clean_input_says_nothing(self):
        result = check([], CLEAN)
        self.assertEqual((b"", b"", 0), (result.stdout, result.stderr, result.returncode))
        result = check(["--format", "json"], CLEAN)
        self.assertEqual((b"[]\n", b"", 0), (result.stdout, result.stderr, result.returncode))

    def test_any_text_gives_findings_inside_it(self):
        # Bytes that mean something to the scanner, in random order: every
        # finding must point into the text, and both forms must agree.
        pieces = [b"[", b"]", b"=", b'"', b"'", b"\\", b" ", b"\t", b"\n", b"\r", b"\r\n", b";",
                  b"#", b"k", b"v w", b".", b"\x0b", b"\xef\xbb\xbf"]
        chooser = random.Random(11)
        for _ in range(150):
            text = b"".join(chooser.choice(pieces) for _ in range(chooser.randint(0, 30)))
            with self.subTest(text=text):
                plain = check([], text)
                document = json.loads(check(["--format=json"], text).stdout)
                self.assertIn(plain.returncode, (0, 1), plain.stderr)
                self.assertEqual(len(plain.stdout.splitlines()), len(document))
                lines = re.split(rb"\r\n|\r|\n", text.removeprefix(b"\xef\xbb\xbf"))
                for finding in document:
                    self.assertLessEqual(finding["line"], len(lines), finding)
                    self.assertLessEqual(finding["column"], len(lines[finding["line"] - 1]) + 1,
                                         finding)

    def test_line_ends(self):
        cases = [
            ("CR LF", b"[s]\r\nk = a b\r\n\r\nj = \"x\" y\r\n", ["2:5", "4:9"]),
            ("CR alone", b"k = a b\rj = c d\r", ["1:5", "2:5"]),
            ("LF CR is two line ends", b"k = 1\n\rj = c d\n", ["3:5"]),
            ("byte order mark not in column 1", b"\xef\xbb\xbfk = a b\n", ["1:5"]),
        ]
        for title, text, places in cases:
            with self.subTest(title):
                output = check([], text).stdout.decode()
                self.assertEqual(places, re.findall(r"^-:(\d+:\d+):", output, re.M))


def escape_like_text(line):
    """A line built from JSON strings, with the control bytes and backslashes
    escaped as the text form escapes them."""
    named = {"\n": "\\n", "\r": "\\r", "\t": "\\t", "\\": "\\\\"}
    return re.sub("[\x00-\x1f\x7f\\\\]",
                  lambda m: named.get(m.group(), "\\x%02x" % ord(m.group())), line)


class CheckFiles(unittest.TestCase):
    def test_real_looking_files(self):
        result = run(["check", "tox.ini", "python.desktop"], cwd=CHECK_FIXTURES)
        expected = (CHECK_FIXTURES / "expected.txt").read_bytes()
        self.assertEqual((expected, summary(13, 1, 2), 1),
                         (result.stdout, result.stderr, result.returncode))

    def test_readme_shows_the_real_output(self):
        readme = README.read_text(encoding="utf-8")
        section = readme.split("## Checking a file", 1)[1].split("\n## ", 1)[0]
        blocks = re.findall(r"```[a-z]*\n(.*?)```", section, re.S)
        for name in ("tox.ini", "python.desktop"):
            self.assertIn((CHECK_FIXTURES / name).read_text(), blocks, name)
        shown = next(block for block in blocks if block.startswith("$ daduzozi check"))
        expected = (CHECK_FIXTURES / "expected.txt").read_text()
        self.assertEqual("$ daduzozi check tox.ini python.desktop\n" + expected
                         + summary(13, 1, 2).decode(), shown)

    def test_readme_names_every_kind(self):
        readme = README.read_text(encoding="utf-8")
        section = readme.split("## Checking a file", 1)[1].split("\n## ", 1)[0]
        rows = [line.split(" | ")[0] for line in section.splitlines() if line.startswith("| `")]
        documented = set(re.findall(r"`([a-z-]+)`", " ".join(rows)))
        self.assertEqual(documented, {kind for _, _, _, findings in FINDINGS
                                      for kind, _ in findings})

    def test_shipped_files(self):
        # The sample's relay line and repeated backlog are there on purpose:
        # both are read otherwise than a reader of other dialects expects.
        sample_findings = [
            "%s:25:1: note: \"net.backlog\" is not in the tree: the value of line 23 stands there"
            "%s" % (SAMPLE, ONE_OF_THEM),
            "%s:41:9: warning: the value ends at a blank: \"smtp.example.org\" is kept and"
            " \"(the office relay)\" is ignored%s" % (SAMPLE, QUOTE_IT),
        ]
        self.assertEqual("".join(line + "\n" for line in sample_findings),
                         check([SAMPLE]).stdout.decode())
        self.assertEqual(b"", check([BASE, OVERRIDE]).stdout, "the layers each read cleanly")
        self.assertEqual(
            ('%s:4:1: note: "a.b" is not in the tree: the value of line 3 stands there%s\n'
             % (VALUE_AND_CHILDREN, ONE_OF_THEM)).encode(),
            check([VALUE_AND_CHILDREN]).stdout)

    def test_files_are_checked_on_their_own(self):
        # Across the two layers server.port repeats, yet neither file does.
        result = check([BASE, OVERRIDE])
        self.assertEqual((b"", b"", 0), (result.stdout, result.stderr, result.returncode))

    def test_unreadable_file(self):
        result = check([MISSING, "-"], b"k = a b\n")
        self.assertEqual(b"-:1:5: warning: the value ends at a blank: \"a\" is kept and \"b\" is"
                         b" ignored" + QUOTE_IT.encode() + b"\n", result.stdout)
        self.assertEqual(("daduzozi: %s: No such file or directory\n" % MISSING).encode()
                         + summary(1, 0, 1), result.stderr)
        self.assertEqual(2, result.returncode)
        result = check([MISSING, "--format=json"])
        self.assertEqual((b"[]\n", 2), (result.stdout, result.returncode))

    def test_file_names_are_escaped(self):
        with tempfile.TemporaryDirectory() as directory:
            name = "a\x1b]0;x\x07\nb.ini"
            Path(directory, name).write_bytes(b"k = a b\n")
            text = run(["check", name], cwd=directory).stdout
            document = json.loads(run(["check", "--format=json", name], cwd=directory).stdout)
        self.assertTrue(text.startswith(b"a\\x1b]0;x\\x07\\nb.ini:1:5: warning: "), text)
        self.assertEqual(1, text.count(b"\n"))
        self.assertEqual(name, document[0]["file"])

    def test_bytes_of_any_kind_in_json(self):
        result = check(["--format=json"], b"k = \xff\x01 x\n")
        [finding] = json.loads(result.stdout)
        self.assertIn('"\udcff\x01" is kept', finding["message"])

    def test_select_and_ignore_kinds(self):
        text = b'[Desktop Entry]\nName=Python (v3.11)\nName[de]=Python\nk = "a" b\nk = 2\n'
        cut = ('-:2:6: warning: the value ends at a blank: "Python" is kept and "(v3.11)" is'
               " ignored" + QUOTE_IT)
        key_cut = ('-:3:1: warning: key "Name" ends at "[" and "[de]" before "=" is passed over,'
                   ' so the line files under "Name"' + ONE_WORD)
        after_quote = ('-:4:9: warning: text after the closing quote is ignored: "b"; put it'
                       ' inside the quotes, or after ";" as a comment')
        hidden = ('-:5:1: note: "Desktop Entry.k" is not in the tree: the value of line 4'
                  " stands there" + ONE_OF_THEM)
        cases = [
            ("no option reports every kind", [], [cut, key_cut, after_quote, hidden]),
            ("one kind", ["--select", "bare-value-cut"], [cut]),
            ("a list of kinds", ["--select=key-cut,hidden-record"], [key_cut, hidden]),
            ("ignored kinds", ["--ignore", "key-cut,text-after-quote"], [cut, hidden]),
            ("ignore wins over select", ["--select=key-cut,bare-value-cut", "--ignore=key-cut"],
             [cut]),
            ("notes alone succeed", ["--select", "hidden-record"], [hidden]),
            ("nothing left", ["--ignore", "bare-value-cut,key-cut,hidden-record,"
                              "text-after-quote"], []),
        ]
        for title, options, lines in cases:
            with self.subTest(title, options=options):
                result = check(options, text)
                self.assertEqual("".join(line + "\n" for line in lines).encode(), result.stdout)
                self.assertEqual(expected_status(lines), result.returncode)

    def test_every_documented_kind_can_be_selected(self):
        readme = README.read_text(encoding="utf-8")
        section = readme.split("## Checking a file", 1)[1].split("\n## ", 1)[0]
        rows = [line.split(" | ")[0] for line in section.splitlines() if line.startswith("| `")]
        kinds = ",".join(re.findall(r"`([a-z-]+)`", " ".join(rows)))
        result = check(["--select", kinds], b"k = a b\n")
        self.assertEqual(1, result.returncode, result.stderr)

    def test_output_comes_before_the_summary_on_one_terminal(self):
        import pty
        leader, follower = pty.openpty()
        try:
            process = subprocess.Popen([DADUZOZI, "check", "-"], stdin=subprocess.PIPE,
                                       stdout=follower, stderr=follower)
            process.communicate(b"k = a b\nj = c d\n", timeout=60)
            os.close(follower)
            follower = None
            seen = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
        finally:
            os.close(leader)
            if follower is not None:
                os.close(follower)
        lines = seen.replace(b"\r\n", b"\n").splitlines(keepends=True)
        self.assertEqual(3, len(lines), seen)
        self.assertEqual(summary(2, 0, 1), lines[-1])

    def test_usage_errors(self):
        help_hint = b" (see daduzozi --help)\n"
        cases = [
            (["check", "--select", "bare-value-cut,nothing"],
             b'daduzozi: --select: "nothing" is not a kind of finding\n'),
            (["check", "--ignore="], b'daduzozi: --ignore: "" is not a kind of finding\n'),
            (["check", "--ignore", "key-cut,"], b'daduzozi: --ignore: "" is not a kind of finding\n'),
            (["records", "--select", "key-cut"],
             b"daduzozi: --select: does not apply to this command" + help_hint),
            (["get", "--ignore", "key-cut", "k"],
             b"daduzozi: --ignore: does not apply to this command" + help_hint),
            (["check", "--format=xml"], b"daduzozi: xml: unknown format: text or json\n"),
            (["records", "--format=json"],
             b"daduzozi: --format: does not apply to this command" + help_hint),
            (["check", "--under", "a"],
             b"daduzozi: --under: does not apply to this command" + help_hint),
            (["check", "--raw"], b"daduzozi: --raw: does not apply to this command" + help_hint),
        ]
        for args, stderr in cases:
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual((b"", stderr, 2),
                                 (result.stdout, result.stderr, result.returncode))


# Names of sixteen bytes that share one value of libstdc++'s std::hash for
# strings on 64-bit systems (MurmurHash64A with the seed 0xc70f6907): every
# step of it can be undone, so for any first eight bytes there are last
# eight bytes that lead to a chosen value.
MUL = (0xc6a4a793 << 32) + 0x5bd1e995
MASK64 = (1 << 64) - 1


def shift_mix(value):
    return value ^ (value >> 47)  # its own inverse


def mixed_word(word):
    return shift_mix(word * MUL & MASK64) * MUL & MASK64


def unmixed_word(mixed):
    inverse = pow(MUL, -1, 1 << 64)
    return shift_mix(mixed * inverse & MASK64) * inverse & MASK64


def names_of_one_hash(count, value=0x0123456789abcdef):
    start = 0xc70f6907 ^ (16 * MUL & MASK64)
    wanted = value * pow(MUL, -1, 1 << 64) & MASK64
    names, index = [], 0
    while len(names) < count:
        head = b"k%07d" % index
        index += 1
        after_head = (start ^ mixed_word(int.from_bytes(head, "little"))) * MUL & MASK64
        tail = unmixed_word(wanted ^ after_head).to_bytes(8, "little")
        # Bytes that a key holds as they are, and that messages print unescaped.
        if all(0x20 < byte < 0x7f or byte > 0x7f for byte in tail) and not set(tail) & set(
                b" =.[]\"';#\\"):
            names.append(head + tail)
    return names


class CheckHostile(unittest.TestCase):
    """Texts shaped to make check slow finish, with every note right. The
    growth per key is measured by bench/hostile.cpp, not here; these runs
    took minutes when check walked a chain per record."""

    def test_long_chain_of_nodes_without_value(self):
        n = 100000
        result = check([], b"a." * n + b"x=1\n" + b"a=1\n" * n)
        lines = result.stdout.splitlines()
        self.assertEqual((n, summary(0, n, 1), 0), (len(lines), result.stderr, result.returncode))
        self.assertEqual(b'-:%d:1: note: "a" is not in the tree: the name is a node without value,'
                         b' made for "%s..." on line 1' % (n + 1, b"a." * 20) + OWN_NAME.encode(),
                         lines[-1])

    def test_names_that_share_one_hash_value(self):
        # Filed in a table with an unkeyed hash, these took minutes.
        n = 160000
        names = names_of_one_hash(n)
        result = check([], b"".join(b"%s=1\n" % name for name in names + names[:1]))
        self.assertEqual((b'-:%d:1: note: "%s" is not in the tree: the value of line 1 stands'
                          b" there" % (n + 1, names[0]) + ONE_OF_THEM.encode() + b"\n",
                          summary(0, 1, 1), 0),
                         (result.stdout, result.stderr, result.returncode))

    def test_many_names_of_one_length(self):
        n = 40000
        names = [b"k%015d" % (i * 7919) for i in range(n)]
        result = check([], b"".join(b"%s=1\n" % name for name in names * 2))
        lines = result.stdout.splitlines()
        self.assertEqual((n, summary(0, n, 1)), (len(lines), result.stderr))
        self.assertEqual(b'-:%d:1: note: "%s" is not in the tree: the value of line %d stands there'
                         % (2 * n, names[-1], n) + ONE_OF_THEM.encode(), lines[-1])


@unittest.skipUnless(os.environ.get("VALGRIND"), "valgrind not found")
class CheckValgrind(unittest.TestCase):
    """Memcheck must see no error and no block left unreleased."""

    def test_clean_run(self):
        memcheck = [os.environ["VALGRIND"], "--quiet", "--error-exitcode=99", "--leak-check=full",
                    "--show-leak-kinds=all", "--errors-for-leak-kinds=all"]
        text = b"".join(text for _, text, _, _ in FINDINGS)
        result = run(["check", "--format=json", "-", SAMPLE], text, prefix=memcheck)
        self.assertEqual(1, result.returncode, result.stderr)


if __name__ == "__main__":
    unittest.main()
