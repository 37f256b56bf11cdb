#!/usr/bin/env python3
"""Runs `daduzozi get --type` and `daduzozi format`.

Uses the environment of cli_test.py. Run one group with:
type_format_test.py GetType (or any other class name below).
"""

import os
import re
import tempfile
import unittest
from pathlib import Path

import cli_test
from cli_test import BASE, MISSING, OVERRIDE, VALUE_AND_CHILDREN, Case, CommandTest, run

SAMPLE = os.environ["DADUZOZI_SAMPLE"]
HELP_HINT = r" \(see daduzozi --help\)\n"


def typed(type_name, value):
    """get --type of one value on standard input, quoted so that any bytes stay."""
    return ["get", "--type=" + type_name, "-", "k"], b'k = "' + value.encode() + b'"\n'


class GetType(CommandTest):
    # Each row: the type, the value as written in quotes, and what get prints,
    # or the message of its error at -:1:6 (the value's first byte).
    VALUES = [
        ("bool", "true", "true"), ("bool", "YES", "true"), ("bool", "On", "true"),
        ("bool", "1", "true"), ("bool", "false", "false"), ("bool", "no", "false"),
        ("bool", "OFF", "false"), ("bool", "0", "false"),
        ("bool", "true ", ' is not a boolean'), ("bool", "2", ' is not a boolean'),
        ("bool", "", ' is not a boolean'),
        ("int", "42", "42"), ("int", "+7", "7"), ("int", "-0", "0"), ("int", "0x1F", "31"),
        ("int", "-0x10", "-16"), ("int", "007", "7"),
        ("int", "-9223372036854775808", "-9223372036854775808"),
        ("int", "9223372036854775807", "9223372036854775807"),
        ("int", "9223372036854775808",
         " is out of range (-9223372036854775808 to 9223372036854775807)"),
        ("int", "18446744073709551616",
         " is out of range (-9223372036854775808 to 9223372036854775807)"),
        ("int", "80x", " is not an integer"), ("int", "0x", " is not an integer"),
        ("int", " 1", " is not an integer"), ("int", "1.0", " is not an integer"),
        ("int", "", " is not an integer"),
        ("double", "0.1", "0.1"), ("double", "2.50", "2.5"), ("double", "1e3", "1000"),
        ("double", "-0", "-0"), ("double", "+1.5", "1.5"), ("double", "1e-320", "1e-320"),
        ("double", "0.30000000000000004", "0.30000000000000004"),
        ("double", "1e309", " is out of range for a double"),
        ("double", "x", " is not a number"), ("double", "1.5 ", " is not a number"),
    ]

    def test_canonical_forms_and_errors(self):
        cases = []
        for type_name, value, answer in self.VALUES:
            args, text = typed(type_name, value)
            title = "%s %r" % (type_name, value)
            if answer.startswith(" "):
                cases.append(Case(title, args, text, status=2, stderr=re.escape(
                    'daduzozi: -:1:6: "%s"%s\n' % (value, answer))))
            else:
                cases.append(Case(title, args, text, (answer + "\n").encode()))
        self.check_all(cases)

    def test_the_place_of_the_value(self):
        self.check_all([
            Case("a bare value", ["get", "--type=int", "-", "net.port"],
                 b"[net]\nport =   80x\n", status=2,
                 stderr=re.escape('daduzozi: -:2:10: "80x" is not an integer\n')),
            Case("a file among several names the file that holds the value",
                 ["get", "--type=bool", BASE, OVERRIDE, "server.tls.cert"], status=2,
                 stderr=re.escape('daduzozi: %s:6:8: "/etc/cert.pem" is not a boolean\n'
                                  % OVERRIDE)),
            Case("with --replace the later record answers",
                 ["get", "--replace", "--type=int", "-", "k"], b"k = 1\nk = x\n", status=2,
                 stderr=re.escape('daduzozi: -:2:5: "x" is not an integer\n')),
            Case("under --under", ["get", "--under", "p", "--type=int", "-", "p.k"],
                 b"j = 1\nk = 0x\n", status=2,
                 stderr=re.escape('daduzozi: -:2:5: "0x" is not an integer\n')),
            Case("control bytes of the value are escaped", typed("int", "1\x1b[2J")[0],
                 typed("int", "1\x1b[2J")[1], status=2,
                 stderr=re.escape('daduzozi: -:1:6: "1\\x1b[2J" is not an integer\n')),
        ])

    def test_with_the_other_options_of_get(self):
        text = b"[s]\nk = 1\nk = 0x2\n[t]\nk = yes\nk = x\n"
        self.check_all([
            Case("--all converts every record", ["get", "--all", "--type=int", "-", "s.k"],
                 text, b"1\n2\n"),
            Case("--all with line numbers", ["get", "--all", "-n", "--type=int", "-", "s.k"],
                 text, b"-:2:1\n-:3:2\n"),
            Case("--all prints nothing when one record does not convert",
                 ["get", "--all", "--type=bool", "-", "t.k"], text, status=2,
                 stderr=re.escape('daduzozi: -:6:5: "x" is not a boolean\n')),
            Case("the first value is the one converted", ["get", "--type=bool", "-", "t.k"],
                 text, b"true\n"),
            Case("-z", ["get", "-z", "--type=int", "-", "s.k"], text, b"1\x00"),
            Case("--default in the canonical form",
                 ["get", "--type=int", "--default=0x10", "-", "s.none"], text, b"16\n"),
            Case("a --default that does not convert",
                 ["get", "--type=double", "--default", "soon", "-", "s.none"], text, status=2,
                 stderr=re.escape('daduzozi: --default: "soon" is not a number\n')),
            Case("an unused --default is not converted",
                 ["get", "--type=int", "--default", "soon", "-", "s.k"], text, b"1\n"),
            Case("no such value", ["get", "--type=int", "-", "s.none"], text, status=1),
            Case("a node without value", ["get", "--type=int", "-", "s"], text, status=1),
            Case("--strict still fails on a warning first",
                 ["get", "--strict", "--type=int", "-", "k"], b"k = 1 2\n", status=3,
                 stderr=re.escape("-:1:5: warning: the value ends at a blank:") + ".*\n"),
        ])

    def test_usage_errors(self):
        self.check_all([
            Case("an unknown type", ["get", "--type=long", "k"], status=2,
                 stderr="daduzozi: long: unknown type: bool, int or double\n"),
            Case("--type without TYPE", ["get", "k", "--type"], status=2,
                 stderr="daduzozi: --type: missing TYPE\n"),
            Case("--type outside get", ["records", "--type=int"], status=2,
                 stderr="daduzozi: --type: does not apply to this command" + HELP_HINT),
        ])


def parsed(*args, stdin=b""):
    result = run(args, stdin)
    assert result.returncode == 0, result
    return result.stdout


class Format(CommandTest):
    INPUTS = [
        ("sections and keys", b"top = 1\n[net]\nport = 80\nhost = \"a b\"\n[net.tls]\non = yes\n"),
        ("a node with a value and children", b"a = 2\na.b = 1\na.b = 3\n"),
        ("keys after a deeper section", b"[a.b]\nc = 1\n[a]\nd = 2\n[x]\ny = \"\"\n"),
        ("a node without value or children", b"[s]\n= x\nk = v\n"),
        ("values that need quotes", b'k = "a;b"\nj = "#x"\ni = " lead"\nh = "two\nlines"\n'),
        ("a quote inside a value", b'k = say"hi"\n'),
        ("empty segments and dotted keys", b"a..b = 1\n.c = 2\n[d]\ne.f = 3\n"),
        ("duplicates and hidden records", b"k = 1\nk = 2\nx.y = 1\nx = 2\n"),
        ("nothing", b"; only a comment\n"),
        ("a section name with a blank", b"[a b]\nk = 1\n[c\td.e]\nf = 2\n"),
    ]

    def test_the_text_reads_back_as_the_same_tree(self):
        for title, text in self.INPUTS + [("the sample", Path(SAMPLE).read_bytes())]:
            for replace in ([], ["--replace"]):
                with self.subTest(title, replace=replace):
                    written = run(["format", *replace, "-"], text)
                    self.assertEqual(0, written.returncode, written.stderr)
                    self.assertEqual(parsed("json", *replace, "-", stdin=text),
                                     parsed("json", "-", stdin=written.stdout))
                    # Written once, the text is in its own form and has
                    # nothing for check to report.
                    self.assertEqual(written.stdout,
                                     parsed("format", "-", stdin=written.stdout))
                    again = run(["check", "-"], written.stdout)
                    self.assertEqual((b"", b"", 0),
                                     (again.stdout, again.stderr, again.returncode))

    def test_layout(self):
        self.check_all([
            Case("a section for each node with children", ["format"],
                 b"top = x\n[net]\nport = 80\nhost = h\n[net.tls]\non = 1\n",
                 b"top = x\n\n[net]\nport = 80\nhost = h\n\n[net.tls]\non = 1\n"),
            Case("a key after a section among its siblings is dotted", ["format"],
                 b"[net]\nport = 80\n[net.tls]\non = 1\n[net]\nhost = h\n",
                 b"[net]\nport = 80\ntls.on = 1\nhost = h\n"),
            Case("with --replace the later value", ["format", "--replace"],
                 b"k = 1\nk = 2\n", b"k = 2\n", '-:1:1: note: "k" is not in the tree: .*\n'),
            Case("a file operand", ["format", BASE],
                 stdout=b"name = base\n\n[server]\nhost = localhost\nport = 8080\n\n"
                        b"[server.tls]\nenabled = false\n"),
        ])

    def test_what_the_tree_leaves_out_goes_to_standard_error_as_check_says_it(self):
        for title, text in self.INPUTS + [("a cut value", b"k = a b\n[s\nj = 1\n")]:
            for replace in ([], ["--replace"]):
                with self.subTest(title, replace=replace):
                    written = run(["format", *replace, "-"], text)
                    checked = run(["check", *replace, "-"], text)
                    self.assertEqual(0, written.returncode)
                    self.assertEqual(checked.stdout, written.stderr)
        self.assertIn(b"note: \"k\" is not in the tree", run(["format"], b"k = 1\nk = 2\n").stderr)

    def test_refused_trees(self):
        self.check_all([
            Case("a section name that begins with a comment marker", ["format"],
                 b"[;x]\nk = 1\n", status=2,
                 stderr=re.escape('daduzozi: standard input: ";x": the name begins with a'
                                  ' comment marker\n')),
            Case("a key that begins with a comment marker", ["format", "-"],
                 b"[s]\nk = 1\n[x]\n\n.#k = 1\n", status=2,
                 stderr=re.escape('daduzozi: standard input: "x.#k": the name begins with a'
                                  ' comment marker\n')),
        ])
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory, "app.ini")
            path.write_bytes(b"[net]\nport = 1\n[net.#a]\nk = 1\n")
            self.check(Case("the file is named", ["format", str(path)], status=2,
                            stderr=re.escape('daduzozi: %s: "net.#a": the name begins with a'
                                             ' comment marker\n' % path)))

    def test_usage_and_input_errors(self):
        self.check_all([
            Case("two files", ["format", BASE, OVERRIDE], status=2,
                 stderr="daduzozi: format: takes one FILE at most\n"),
            Case("--path", ["format", "--path", "a"], status=2,
                 stderr="daduzozi: --path: does not apply to this command" + HELP_HINT),
            Case("--under", ["format", "--under", "a"], status=2,
                 stderr="daduzozi: --under: does not apply to this command" + HELP_HINT),
            Case("a missing file", ["format", MISSING], status=2,
                 stderr=re.escape("daduzozi: %s: No such file or directory\n" % MISSING)),
            Case("over the memory budget", ["format", "--max-memory=1K"],
                 b"".join(b"k%d = v\n" % n for n in range(200)), status=2,
                 stderr="daduzozi: standard input: the text needs more than .*\n"),
        ])

    def test_value_and_children_fixture(self):
        self.check(Case("the fixture", ["format", VALUE_AND_CHILDREN],
                        stdout=b"a = 2\n\n[a]\nb = 1\n",
                        stderr=re.escape(VALUE_AND_CHILDREN) + r":\d+:\d+: note: .*\n"))


@unittest.skipUnless(os.environ.get("VALGRIND"), "valgrind not found")
class TypeFormatValgrind(CommandTest):
    """Memcheck must see no error and no block left unreleased."""

    def test_clean_runs(self):
        cases = [
            Case("typed values of every record", ["get", "--all", "-n", "--type=double", "-", "k"],
                 b"k = 1\nk = 0x1p3\nk = 2.5\n", status=2,
                 stderr=re.escape('daduzozi: -:2:5: "0x1p3" is not a number\n')),
            Case("a converted default", ["get", "--type=bool", "--default=ON", BASE, "zz"],
                 stdout=b"true\n"),
            Case("a tree written with its findings", ["format", "--replace"],
                 b"k = 1\nk = 2\n[s]\nv = a b\n", b"k = 2\n\n[s]\nv = a\n",
                 "-:1:1: note: .*\n-:4:5: warning: .*\n"),
            Case("a refused tree", ["format", "-"], b"[;x]\nk = 1\n", status=2,
                 stderr='daduzozi: standard input: ";x": .*\n'),
        ]
        for case in cases:
            with self.subTest(case.title):
                self.check(case, prefix=cli_test.Valgrind.MEMCHECK)


if __name__ == "__main__":
    unittest.main()
