#!/usr/bin/env python3
"""Runs daduzozi set and unset on files and checks the bytes they leave.

Environment: DADUZOZI, the command (required); VALGRIND, the path of
valgrind, to run edits under memcheck.

Run one group with: edit_test.py Set (or any other class name below).
"""

import os
import re
import stat
import tempfile
import unittest
from collections import namedtuple
from pathlib import Path

import cli_test
from cli_test import run

# One edit of a file named f.ini: its bytes before, the command's words (the
# file's path goes right after the first word), its bytes after (None: the
# same as before), the exit status and standard error (a regular expression
# that must match all of it).
Edit = namedtuple("Edit", "title before args after status stderr", defaults=(None, 0, ""))

NOTHING_CHANGED = "; nothing changed\n"


def refusal(reason, place="[0-9]+:[0-9]+", kind=None):
    """The one line of a refused edit: FILE:LINE:COLUMN, why, and the kind of
    the check finding there."""
    return ("daduzozi: .*f\\.ini:" + place + ": " + re.escape(reason) +
            (re.escape(" [" + kind + "]") if kind else "") + NOTHING_CHANGED)


UNWRITABLE_VALUE = refusal("the value cannot be written in this dialect: quoted it would end "
                           "early, bare it would be cut")
NO_VALUE_NODE = refusal("the name is a node without a value (a section, or a longer name filed "
                        "there first), which no line of its own can give one")


class EditTest(unittest.TestCase):
    def edit(self, case, directory, prefix=()):
        path = Path(directory, "f.ini")
        path.write_bytes(case.before)
        result = run([case.args[0], str(path), *case.args[1:]], prefix=prefix)
        after = case.before if case.after is None else case.after
        self.assertEqual(after, path.read_bytes(), "the file after the edit")
        self.assertEqual(b"", result.stdout, "standard output")
        self.assertRegex(result.stderr.decode("utf-8", "replace"),
                         "\\A" + case.stderr + "\\Z", "standard error")
        self.assertEqual(case.status, result.returncode, "exit status")
        self.assertEqual(["f.ini"], os.listdir(directory), "no lock or new file left behind")

    def check_all(self, cases, prefix=()):
        for case in cases:
            with self.subTest(case.title, args=case.args), \
                    tempfile.TemporaryDirectory() as directory:
                self.edit(case, directory, prefix)


class Set(EditTest):
    """set changes the value bytes of the record that get answers, and only those."""

    def test_value_bytes_replaced(self):
        self.check_all([
            Edit("comments around the record stay", b"; top\n[s]\n# before\nk = 1 ; after\n# x\n",
                 ["set", "s.k", "2"], b"; top\n[s]\n# before\nk = 2 ; after\n# x\n"),
            Edit("CR LF line ends stay", b"[s]\r\nk = 1\r\nj = 2\r\n", ["set", "s.k", "10"],
                 b"[s]\r\nk = 10\r\nj = 2\r\n"),
            Edit("a missing final line end stays missing", b"a = 1\nk = 1", ["set", "k", "22"],
                 b"a = 1\nk = 22"),
            Edit("the same value leaves the file as it is", b"k  =  1 \n", ["set", "k", "1"]),
            Edit("a byte order mark stays", b"\xef\xbb\xbfk = 1\n", ["set", "k", "2"],
                 b"\xef\xbb\xbfk = 2\n"),
        ])

    def test_quoting(self):
        self.check_all([
            Edit("blanks need quotes", b"k = 1\n", ["set", "k", "a b"], b'k = "a b"\n'),
            Edit("an empty value needs quotes", b"k = 1\n", ["set", "k", ""], b'k = ""\n'),
            Edit("a line feed needs quotes", b"k = 1\nj = 2\n", ["set", "k", "one\ntwo"],
                 b'k = "one\ntwo"\nj = 2\n'),
            Edit("a quoted value stays quoted", b'k = "old value"\n', ["set", "k", "new"],
                 b'k = "new"\n'),
            Edit("a quote inside a bare value", b"k = 1\n", ["set", "k", 'a"b'], b'k = a"b\n'),
            Edit("escaped quotes fit in quotes", b"k = 1\n", ["set", "k", 'say \\"hi\\"'],
                 b'k = "say \\"hi\\""\n'),
            Edit("a trailing backslash only fits bare", b'k = "old"\n', ["set", "k", "a\\"],
                 b"k = a\\\n"),
        ])

    def test_the_record_get_answers(self):
        self.check_all([
            Edit("of duplicates the first", b"k = 1\nk = 2\n", ["set", "k", "3"],
                 b"k = 3\nk = 2\n"),
            Edit("with --replace the last", b"k = 1\nk = 2\n", ["set", "--replace", "k", "3"],
                 b"k = 1\nk = 3\n"),
            Edit("repeated section, first", b"[s]\na = 1\n[t]\nb = 2\n[s]\na = 3\n",
                 ["set", "s.a", "9"], b"[s]\na = 9\n[t]\nb = 2\n[s]\na = 3\n"),
            Edit("repeated section, --replace", b"[s]\na = 1\n[t]\nb = 2\n[s]\na = 3\n",
                 ["set", "s.a", "9", "--replace"], b"[s]\na = 1\n[t]\nb = 2\n[s]\na = 9\n"),
            Edit("a dotted section", b"[a.b]\nc = 1\n", ["set", "a.b.c", "2"],
                 b"[a.b]\nc = 2\n"),
            Edit("a dotted key in a section", b"[a]\nb.c = 1\n", ["set", "a.b.c", "2"],
                 b"[a]\nb.c = 2\n"),
            Edit("names that file into one path: the first filed", b"a..b = 1\na.b = 2\n",
                 ["set", "a.b", "5"], b"a..b = 5\na.b = 2\n"),
            Edit("under --under, the name begins with its path", b"k = 1\n",
                 ["set", "--under", "app", "app.k", "2"], b"k = 2\n"),
        ])


class Add(EditTest):
    """set adds a missing name after the last record of its section."""

    def test_into_an_existing_section(self):
        self.check_all([
            Edit("after its last record, before the next header", b"[s]\na = 1\n\n[t]\nb = 2\n",
                 ["set", "s.c", "3"], b"[s]\na = 1\nc = 3\n\n[t]\nb = 2\n"),
            Edit("repeated section: its last occurrence",
                 b"[s]\na = 1\n[t]\nb = 2\n[s]\nc = 3\n; end\n", ["set", "s.d", "4"],
                 b"[s]\na = 1\n[t]\nb = 2\n[s]\nc = 3\nd = 4\n; end\n"),
            Edit("the longest section that begins the name", b"[a]\nx = 1\n[a.b]\ny = 2\n",
                 ["set", "a.b.c", "3"], b"[a]\nx = 1\n[a.b]\ny = 2\nc = 3\n"),
            Edit("a shorter section, with a dotted key", b"[a]\nx = 1\n[z]\n",
                 ["set", "a.b.c", "3"], b"[a]\nx = 1\nb.c = 3\n[z]\n"),
            Edit("CR LF", b"[s]\r\na = 1\r\n", ["set", "s.b", "2"], b"[s]\r\na = 1\r\nb = 2\r\n"),
            Edit("a missing final line end is added", b"[s]\na = 1", ["set", "s.b", "2"],
                 b"[s]\na = 1\nb = 2\n"),
            Edit("a value that needs quotes", b"[s]\na = 1\n", ["set", "s.b", "x y"],
                 b'[s]\na = 1\nb = "x y"\n'),
            Edit("under --under", b"k = 1\n", ["set", "--under", "app", "app.j", "2"],
                 b"k = 1\nj = 2\n"),
        ])

    def test_new_section_at_the_end(self):
        self.check_all([
            Edit("header and line", b"[s]\na = 1\n", ["set", "t.u.k", "v"],
                 b"[s]\na = 1\n[t.u]\nk = v\n"),
            Edit("CR LF", b"[s]\r\na = 1\r\n", ["set", "t.k", "v"],
                 b"[s]\r\na = 1\r\n[t]\r\nk = v\r\n"),
            Edit("a missing final line end is added", b"[s]\na = 1", ["set", "t.k", "v"],
                 b"[s]\na = 1\n[t]\nk = v\n"),
            Edit("an empty file", b"", ["set", "s.k", "v"], b"[s]\nk = v\n"),
            Edit("with --replace, after the leaf that replaced the path", b"a.b = 1\na = 2\n",
                 ["set", "--replace", "a.b", "3"], b"a.b = 1\na = 2\n[a]\nb = 3\n"),
        ])

    def test_outside_any_section(self):
        self.check_all([
            Edit("after the last record before any header", b"x = 1\n\n[s]\na = 1\n",
                 ["set", "y", "2"], b"x = 1\ny = 2\n\n[s]\na = 1\n"),
            Edit("at the top when there is none", b"; about\n[s]\na = 1\n", ["set", "top", "1"],
                 b"top = 1\n; about\n[s]\na = 1\n"),
            Edit("after a byte order mark", b"\xef\xbb\xbf[s]\na = 1\n", ["set", "top", "1"],
                 b"\xef\xbb\xbftop = 1\n[s]\na = 1\n"),
            Edit("an empty file", b"", ["set", "k", "v"], b"k = v\n"),
        ])


class Unset(EditTest):
    """unset removes the lines of the record that get answers."""

    def test_lines_removed(self):
        self.check_all([
            Edit("comments on other lines stay", b"; before\nk = 1\n; after\n", ["unset", "k"],
                 b"; before\n; after\n"),
            Edit("text after the value goes with its line", b"a = 1\nk = 1 ; note\nb = 2\n",
                 ["unset", "k"], b"a = 1\nb = 2\n"),
            Edit("an indented key in a dotted section", b"[a.b]\n  c = 1\nd = 2\n",
                 ["unset", "a.b.c"], b"[a.b]\nd = 2\n"),
            Edit("CR LF", b"a = 1\r\nk = 1\r\nb = 2\r\n", ["unset", "k"], b"a = 1\r\nb = 2\r\n"),
            Edit("the last line, without a line end", b"a = 1\nk = 1", ["unset", "k"],
                 b"a = 1\n"),
            Edit("a quoted value over two lines", b'k = "one\ntwo"\nb = 2\n', ["unset", "k"],
                 b"b = 2\n"),
            Edit("a byte order mark stays", b"\xef\xbb\xbfk = 1\na = 2\n", ["unset", "k"],
                 b"\xef\xbb\xbfa = 2\n"),
            Edit("with --replace the last of duplicates", b"k = 1\nj = 2\nj = 3\n",
                 ["unset", "--replace", "k"], b"j = 2\nj = 3\n"),
            Edit("a value whose node keeps its children", b"x = 1\nx.y = 2\n", ["unset", "x"],
                 b"x.y = 2\n"),
        ])

    def test_nothing_to_remove(self):
        self.check_all([
            Edit("a missing name, as get", b"k = 1\n", ["unset", "j"], status=1),
            Edit("a node without a value, as get", b"x.y = 1\nx = 2\n", ["unset", "x"],
                 status=1),
            Edit("a duplicate would take its place", b"k = 1\nk = 2\n", ["unset", "k"],
                 status=2, stderr=refusal("another record of the name would take its place")),
        ])


class Refusals(EditTest):
    """What cannot be done leaves the file as it was, with exit status 2."""

    def test_refused(self):
        self.check_all([
            Edit("a quote would end the quotes early", b"k = 1\n", ["set", "k", 'a" b'],
                 status=2, stderr=UNWRITABLE_VALUE),
            Edit("a trailing backslash would escape the closing quote", b"[s]\nk = 1\n",
                 ["set", "s.j", "a b\\"], status=2, stderr=UNWRITABLE_VALUE),
            Edit("a value that begins with a quote", b"k = 1\n", ["set", "k", '"x"'],
                 status=2, stderr=UNWRITABLE_VALUE),
            Edit("a section has no value", b"[s]\nk = 1\n", ["set", "s", "v"], status=2,
                 stderr=NO_VALUE_NODE),
            Edit("a longer name filed first", b"x.y = 1\nx = 2\n", ["set", "x", "3"],
                 status=2, stderr=NO_VALUE_NODE),
            Edit("a key with a blank", b"k = 1\n", ["set", "a b", "v"], status=2,
                 stderr=refusal("the name cannot be written as a key in this dialect")),
            Edit("a key that would be a comment", b"k = 1\n", ["set", ";c", "v"], status=2,
                 stderr=refusal("the name cannot be written as a key in this dialect")),
            Edit("a name outside --under", b"k = 1\n", ["set", "--under", "app", "k", "2"],
                 status=2, stderr=refusal("the name is not below the --under path")),
            Edit("a name without a key", b"k = 1\n", ["set", "..", "2"], status=2,
                 stderr=refusal("the name holds no key")),
            # Appended lines would become part of the value left open.
            Edit("the parse of the new text disagrees", b'a = "open\n', ["set", "s.k", "v"],
                 status=2,
                 stderr=refusal("the new text would not give this value for the name")),
        ])


class Safety(EditTest):
    """The file is replaced whole or not at all, and two edits cannot mix."""

    def test_held_lock(self):
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory, "f.ini")
            lock = Path(directory, "f.ini.lock")
            path.write_bytes(b"k = 1\n")
            lock.write_bytes(b"")
            result = run(["set", str(path), "k", "2"])
            self.assertEqual(b"k = 1\n", path.read_bytes())
            self.assertEqual(2, result.returncode)
            self.assertRegex(result.stderr.decode(), "\\Adaduzozi: " + re.escape(str(lock)) +
                             ": exists: another edit of the file is running")
            self.assertTrue(lock.exists(), "another edit's lock is not removed")

    def test_read_only_file_and_directory(self):
        for title, file_mode, directory_mode, subject in (
                ("file", 0o444, 0o755, "f.ini"), ("directory", 0o644, 0o555, "")):
            with self.subTest(title), tempfile.TemporaryDirectory() as directory:
                path = Path(directory, "f.ini")
                path.write_bytes(b"k = 1\n")
                path.chmod(file_mode)
                os.chmod(directory, directory_mode)
                try:
                    result = run(["set", str(path), "k", "2"])
                    listing = os.listdir(directory)
                finally:
                    os.chmod(directory, 0o755)
                self.assertEqual(b"k = 1\n", path.read_bytes())
                self.assertEqual(["f.ini"], listing)
                self.assertEqual((2, "daduzozi: %s: Permission denied\n"
                                  % os.path.join(directory, subject).rstrip("/")),
                                 (result.returncode, result.stderr.decode()))

    def test_mode_kept(self):
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory, "f.ini")
            path.write_bytes(b"k = 1\n")
            path.chmod(0o640)
            self.assertEqual(0, run(["set", str(path), "k", "2"]).returncode)
            self.assertEqual(b"k = 2\n", path.read_bytes())
            self.assertEqual(0o640, stat.S_IMODE(path.stat().st_mode))

    def test_link_edits_its_target(self):
        with tempfile.TemporaryDirectory() as directory:
            target = Path(directory, "f.ini")
            link = Path(directory, "link.ini")
            target.write_bytes(b"k = 1\n")
            link.symlink_to("f.ini")
            self.assertEqual(0, run(["unset", str(link), "k"]).returncode)
            self.assertTrue(link.is_symlink())
            self.assertEqual(b"", target.read_bytes())
            self.assertEqual(["f.ini", "link.ini"], sorted(os.listdir(directory)))

    def test_missing_file(self):
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory, "f.ini")
            result = run(["set", str(path), "k", "1"])
            self.assertEqual((2, "daduzozi: %s: No such file or directory\n" % path),
                             (result.returncode, result.stderr.decode()))
            self.assertEqual([], os.listdir(directory))


class Usage(EditTest):
    def test_usage_errors(self):
        usage = "daduzozi: %s: does not apply to this command \\(see daduzozi --help\\)\n"
        self.check_all([
            Edit("set without VALUE", b"k = 1\n", ["set", "k"], status=2,
                 stderr="daduzozi: set: needs FILE NAME VALUE\n"),
            Edit("unset with VALUE", b"k = 1\n", ["unset", "k", "v"], status=2,
                 stderr="daduzozi: unset: needs FILE NAME\n"),
            Edit("--path", b"k = 1\n", ["set", "--path", "p", "k", "v"], status=2,
                 stderr=usage % "--path"),
            Edit("--all", b"k = 1\n", ["set", "--all", "k", "v"], status=2,
                 stderr=usage % "--all"),
            Edit("--raw", b"k = 1\n", ["set", "--raw", "k", "v"], status=2,
                 stderr=usage % "--raw"),
            Edit("a value that starts with a dash after --", b"k = 1\n",
                 ["set", "k", "--", "-5"], b"k = -5\n"),
        ])

    def test_help(self):
        text = run(["--help"]).stdout.decode()
        for words in ("daduzozi set [OPTION]... FILE NAME VALUE",
                      "daduzozi unset [OPTION]... FILE NAME", "FILE.lock", "unset no such value"):
            self.assertIn(words, text)

    def test_standard_input(self):
        result = run(["set", "-", "k", "v"], b"k = 1\n")
        self.assertEqual((2, b"daduzozi: -: standard input cannot be edited in place\n"),
                         (result.returncode, result.stderr))


@unittest.skipUnless(os.environ.get("VALGRIND"), "valgrind not found")
class Valgrind(EditTest):
    """Memcheck must see no error and no block left unreleased."""

    def test_clean_runs(self):
        self.check_all([
            Edit("a new section", b"[s]\na = 1\n", ["set", "t.k", "v w"],
                 b'[s]\na = 1\n[t]\nk = "v w"\n'),
            Edit("a removal under --replace", b"k = 1\nk = 2\nj = 3\n",
                 ["unset", "--replace", "--under", "p", "p.j"], b"k = 1\nk = 2\n"),
            Edit("a refusal", b"k = 1\n", ["set", "k", 'a" b'], status=2,
                 stderr=UNWRITABLE_VALUE),
        ], prefix=cli_test.Valgrind.MEMCHECK)


if __name__ == "__main__":
    unittest.main()
