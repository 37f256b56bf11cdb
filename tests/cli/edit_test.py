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
            Edit("--replace: a later name ending in a dot gives no value", b"a = 1\na. = 2\n",
                 ["set", "--replace", "a", "3"], b"a = 3\na. = 2\n"),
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
            Edit("with --replace, not a later name ending in a dot", b"a = 1\na. = 2\n",
                 ["unset", "--replace", "a"], b"a. = 2\n"),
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


REWRITES_ONE = "the edit would rewrite lines the dialect reads as one: "
CUT_HEADER = refusal("the section is not the one its header names: section name is cut at a "
                     'double quote: the section is "credential"', "1:1", "header-name-cut")


def duplicate_of(place, kind=None, message=None):
    """A refused addition of a key whose line already stands at `place`."""
    if kind:
        return refusal("the key already stands here, which this dialect reads otherwise; a "
                       "second one would be a duplicate: " + message, place, kind)
    return refusal("the key already stands here; a second one would be a duplicate", place)


def empty_value(key):
    return 'key "%s" has nothing after "=" and makes no record' % key


class Misreadings(EditTest):
    """An edit is written only when the new text reads as the old one but for
    the target, in the whole tree, the records and check's findings."""

    def test_every_other_path_reads_as_before(self):
        self.check_all([
            # The new line would make s.t a node without a value before the
            # line that gives it one.
            Edit("a new key under a path with a value", b"[s]\na = 1\n[]\ns.t = w\n",
                 ["set", "s.t.u", "X"], status=2,
                 stderr=refusal('the new text would change what the tree holds at "s.t"',
                                "3:1")),
            Edit("a removal that would give a path its value", b"[s]\nt.u = x\n[]\ns.t = w\n",
                 ["unset", "s.t.u"], status=2,
                 stderr=refusal('the new text would change what the tree holds at "s.t"',
                                "2:1")),
            Edit("a removal that another record would undo", b"k = 1\nk = 2\n", ["unset", "k"],
                 status=2,
                 stderr=refusal("another record of the name would take its place", "2:1")),
        ])

    def test_a_cut_value_is_replaced_whole(self):
        timer = b"[Unit]\nDescription=Daily apt download activities\n\n[Timer]\n" \
                b"OnCalendar=*-*-* 6,18:00\nPersistent=true\n"
        self.check_all([
            Edit("a timer's description", timer, ["set", "Unit.Description", "Daily"],
                 timer.replace(b"Daily apt download activities", b"Daily")),
            Edit("a value with blanks is quoted", timer,
                 ["set", "Unit.Description", "Daily apt download"],
                 timer.replace(b"Daily apt download activities", b'"Daily apt download"')),
            Edit("a calendar event", timer, ["set", "Timer.OnCalendar", "*-*-* 7,19:00"],
                 timer.replace(b"*-*-* 6,18:00", b'"*-*-* 7,19:00"')),
            Edit("a gitconfig name", b"[user]\n\tname = First Last\n\temail = f@example.org\n",
                 ["set", "user.name", "Ada Lovelace"],
                 b'[user]\n\tname = "Ada Lovelace"\n\temail = f@example.org\n'),
            Edit("a desktop entry name", b"[Desktop Entry]\nName=Python (v3.11)\nType=Application\n",
                 ["set", "Desktop Entry.Name", "Python"],
                 b"[Desktop Entry]\nName=Python\nType=Application\n"),
            Edit("single quotes, a comment after them stays",
                 b"datestyle = 'iso, mdy'\t\t# locale\nport = 5432\n",
                 ["set", "datestyle", "iso, dmy"],
                 b'datestyle = "iso, dmy"\t\t# locale\nport = 5432\n'),
            Edit("a comment after the value stays", b"port = 80 ; web\n", ["set", "port", "8080"],
                 b"port = 8080 ; web\n"),
            Edit("text after a closing quote", b'k = "old" tail ; c\n', ["set", "k", "new"],
                 b'k = "new" ; c\n'),
            Edit("CR LF line ends stay", b"[Setup]\r\nTitle=Setup Wizard 2\r\nwin98path=\r\n",
                 ["set", "Setup.Title", "Wizard"],
                 b"[Setup]\r\nTitle=Wizard\r\nwin98path=\r\n"),
        ])

    def test_a_record_that_swallowed_text_stays(self):
        strange = b"[strange]\nother = that do continue\n    in     # and still have\n" \
                  b"[corruption]\nvalue = that is\n"
        takes = ('key "in" has no "=" on its line and takes the "=" on line 5; the text in '
                 'between is passed over')
        self.check_all([
            Edit("a removal", strange, ["unset", "strange.in"], status=2,
                 stderr=refusal(REWRITES_ONE + takes, "3:5", "key-takes-later-equals")),
            Edit("a new value", strange, ["set", "strange.in", "x"], status=2,
                 stderr=refusal(REWRITES_ONE + takes, "3:5", "key-takes-later-equals")),
            Edit("a key whose = stands on the next line", b"key\nother = v\n",
                 ["set", "key", "w"], status=2,
                 stderr=refusal(REWRITES_ONE + 'key "key" has no "=" on its line and takes the '
                                '"=" on line 2; the text in between is passed over', "1:1",
                                "key-takes-later-equals")),
            Edit("a removal of such a key", b"key\nother = v\nz = 1\n", ["unset", "key"],
                 status=2, stderr=refusal(REWRITES_ONE + 'key "key" has no "=" on its line and '
                                          'takes the "=" on line 2; the text in between is '
                                          'passed over', "1:1", "key-takes-later-equals")),
            Edit("every record of a name", b"k = 1\nk\nother = 2\n", ["unset", "--all", "k"],
                 status=2, stderr=refusal(REWRITES_ONE + 'key "k" has no "=" on its line and '
                                          'takes the "=" on line 3; the text in between is '
                                          'passed over', "2:1", "key-takes-later-equals")),
        ])

    def test_check_sees_nothing_new(self):
        cut_key = 'key "Name" ends at "[" and "[de]" before "=" is passed over, so the line files' \
                  ' under "Name"'
        self.check_all([
            Edit("a cut key is another key to its writer", b"Name=Hello\nName[de]=Hallo\n",
                 ["unset", "--all", "Name"], status=2,
                 stderr=refusal("the line is another key to its writer: " + cut_key, "2:1",
                                "key-cut")),
            Edit("a new value leaves the key cut", b"a b = 1\nc = 2\n", ["set", "a", "2"],
                 status=2, stderr=refusal('the line is another key to its writer: key "a" ends at'
                                          ' a blank and "b" before "=" is passed over, so the'
                                          ' line files under "a"', "1:1", "key-cut")),
            Edit("a finding elsewhere stays", b"[s]\nk = a b\nj = 1\n", ["set", "s.j", "2"],
                 b"[s]\nk = a b\nj = 2\n"),
            Edit("a cut value removed with its line", b"k = a b\nj = 1\n", ["unset", "k"],
                 b"j = 1\n"),
        ])

    def test_a_key_without_a_record_is_not_added_again(self):
        tox = b"[testenv]\ndeps =\n    pytest\n    coverage\ncommands = pytest\n"
        self.check_all([
            Edit("tox.ini deps with continuation lines", tox, ["set", "testenv.deps", "x"],
                 status=2, stderr=duplicate_of("2:1", "empty-value", empty_value("deps"))),
            Edit("a key passed over by a continuation line", tox,
                 ["set", "testenv.commands", "x"], status=2, stderr=duplicate_of("5:1")),
            Edit("Setup.ini with CR LF", b"[Setup]\r\nTitle=Setup\r\nwin98path=\r\n",
                 ["set", "Setup.win98path", "C:\\W"], status=2,
                 stderr=duplicate_of("3:1", "empty-value", empty_value("win98path"))),
            Edit("an unclosed quote", b'a = "open\nb = 1\n', ["set", "a", "x"], status=2,
                 stderr=duplicate_of("1:5", "unclosed-quote", 'the quoted value of "a" is not '
                                     'closed before the end of the input and makes no record')),
        ])

    def test_a_section_is_found_by_its_header(self):
        tox = b"[testenv]\ncommands = pytest\n\n[testenv:flake8]\ndeps =\nbasepython =\n\n" \
              b"[flake8]\nmax-line-length = 100\n"
        self.check_all([
            Edit("a section whose keys made no record", tox,
                 ["set", "testenv:flake8.skip_install", "false"],
                 tox.replace(b"[testenv:flake8]\n", b"[testenv:flake8]\nskip_install = false\n")),
            Edit("the last header of the name", b"[s]\na = 1\n[t]\nb = 2\n[s]\n; none\n",
                 ["set", "s.c", "3"], b"[s]\na = 1\n[t]\nb = 2\n[s]\nc = 3\n; none\n"),
            Edit("a header passed over is not added again",
                 b"[a]\nk\n[b]\nx = 1\n", ["set", "b.y", "2"], status=2,
                 stderr=refusal("the section already has this header, which this dialect reads "
                                'otherwise; a second one would be a duplicate: section header '
                                '"[b]" is passed over by the key "k" on line 2 and starts no '
                                "section", "3:1", "swallowed-header")),
        ])

    def test_a_cut_header_is_not_another_section(self):
        gitconfig = b'[credential "https://example.org"]\n\thelper = store\n'
        self.check_all([
            Edit("a new value", gitconfig, ["set", "credential.helper", "cache"], status=2,
                 stderr=CUT_HEADER),
            Edit("a removal", gitconfig, ["unset", "credential.helper"], status=2,
                 stderr=CUT_HEADER),
            Edit("a new key", gitconfig, ["set", "credential.username", "me"], status=2,
                 stderr=CUT_HEADER),
        ])

    def test_new_lines_follow_the_file(self):
        self.check_all([
            Edit("the section's style", b"[a]\nx = 1\n[b]\ny=2\n", ["set", "b.z", "3"],
                 b"[a]\nx = 1\n[b]\ny=2\nz=3\n"),
            Edit("the file's style for a new section", b"[a]\nx=1\n[b]\ny=2\n",
                 ["set", "c.z", "3"], b"[a]\nx=1\n[b]\ny=2\n[c]\nz=3\n"),
            Edit("blanks around = when any record has them", b"[a]\nx = 1\n[b]\ny=2\n",
                 ["set", "c.z", "3"], b"[a]\nx = 1\n[b]\ny=2\n[c]\nz = 3\n"),
            Edit("a blank line between sections", b"[a]\nx = 1\n\n[b]\ny = 2\n",
                 ["set", "c.z", "3"], b"[a]\nx = 1\n\n[b]\ny = 2\n\n[c]\nz = 3\n"),
            Edit("CR LF and no final line end", b"[a]\r\nx=1\r\n\r\n[b]\r\ny=2 ",
                 ["set", "c.z", "3"], b"[a]\r\nx=1\r\n\r\n[b]\r\ny=2 \r\n\r\n[c]\r\nz=3\r\n"),
        ])

    def test_unset_all(self):
        self.check_all([
            Edit("every record of the name", b"k = 1\nk = 2\n[s]\nk = 3\nk = 4\n",
                 ["unset", "--all", "k"], b"[s]\nk = 3\nk = 4\n"),
            Edit("under a section, comments kept", b"[s]\nk = 1\n; c\nk = 2\nj = 3\n",
                 ["unset", "--all", "s.k"], b"[s]\n; c\nj = 3\n"),
            Edit("nothing to remove", b"k = 1\n", ["unset", "--all", "j"], status=1),
            Edit("records that a longer name hides", b"x.y = 1\nx = 2\nx = 3\n",
                 ["unset", "--all", "x"], b"x.y = 1\n"),
            Edit("under --under", b"[s]\nk = 1\nk = 2\nj = 3\n",
                 ["unset", "--all", "--under", "p", "p.s.k"], b"[s]\nj = 3\n"),
            Edit("a cut value goes with its line", b"k = a b\nk = c\n",
                 ["unset", "--all", "k"], b""),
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
                             ": exists, made [0-9]+ seconds? ago: another edit of the file is "
                             "running")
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

    def test_missing_directory(self):
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory, "none", "f.ini")
            result = run(["set", str(path), "k", "1"])
            self.assertEqual((2, "daduzozi: %s: No such file or directory\n" % path.parent),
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
