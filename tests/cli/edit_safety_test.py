#!/usr/bin/env python3
"""What daduzozi set and unset promise when someone else acts on the file during the edit,
when FILE is no regular file, when it belongs to another user or carries extended attributes,
when a signal stops the edit, and when FILE does not exist yet.

The steps of an edit are reached deterministically through edit_shim.c, loaded with
LD_PRELOAD: it swaps FILE for a link, raises a signal or fails a call at one step.

Environment: DADUZOZI, the command; DADUZOZI_EDIT_SHIM, the built shim (required).
Run one group with: edit_safety_test.py Races (or any other class name below).
"""

import errno
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from cli_test import DADUZOZI, run

SHIM = os.environ["DADUZOZI_EDIT_SHIM"]
IS_ROOT = os.geteuid() == 0
IN_CI = os.environ.get("CI") == "true"
OTHER_UID, OTHER_GID = 1234, 1235
BEFORE = b"[s]\nk = 1\n"
AFTER = b"[s]\nk = 2\n"


def run_at(step, action, args, **options):
    """Runs daduzozi with the shim acting once at `step`."""
    env = dict(os.environ, LD_PRELOAD=SHIM, DADUZOZI_SHIM_AT=step, DADUZOZI_SHIM_DO=action,
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
               **options.pop("env", {}))
    return run(args, env=env, **options)


def nothing_changed(path, reason):
    return "daduzozi: %s: %s; nothing changed\n" % (path, reason)


def acl(*entries):
    """A POSIX ACL as the system.posix_acl_* attributes store it: (tag, permissions, id)."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)


UNDEFINED = 0xFFFFFFFF
USER_OBJ, USER, GROUP_OBJ, MASK, OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
# Owner rw, user OTHER_UID rw, owning group r, mask rw, others nothing.
ACL_WITH_A_USER = acl((USER_OBJ, 6, UNDEFINED), (USER, 6, OTHER_UID), (GROUP_OBJ, 4, UNDEFINED),
                      (MASK, 6, UNDEFINED), (OTHER, 0, UNDEFINED))
DEFAULT_ACL = acl((USER_OBJ, 7, UNDEFINED), (USER, 7, OTHER_UID), (GROUP_OBJ, 7, UNDEFINED),
                  (MASK, 7, UNDEFINED), (OTHER, 7, UNDEFINED))


def attributes(path):
    return {name: os.getxattr(path, name) for name in os.listxattr(path)}


class SafetyTest(unittest.TestCase):
    def setUp(self):
        self.directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.directory)
        self.file = self.directory / "f.ini"

    def empty_directory(self):
        """Each case of a table starts from an empty directory, whatever the last one left."""
        for entry in self.directory.iterdir():
            if entry.is_dir() and not entry.is_symlink():
                entry.rmdir()
            else:
                entry.unlink()

    def need_strace(self):
        if not shutil.which("strace"):
            self.assertFalse(IN_CI, "CI installs strace")
            self.skipTest("strace is not installed")

    def listing(self):
        return sorted(os.listdir(self.directory))

    def assert_refused(self, result, stderr, status=2):
        self.assertEqual((b"", stderr, status),
                         (result.stdout, result.stderr.decode(), result.returncode))


class Races(SafetyTest):
    """FILE swapped for a link to a secret between the steps of an edit: never read, never
    copied, never replaced; the lock is removed."""

    def test_swapped_for_a_link(self):
        for step in ("lock", "fsync"):
            with self.subTest(step=step):
                self.empty_directory()
                secret = self.directory / "secret"
                secret.write_bytes(b"password = hunter2\n")
                secret.chmod(0o600)
                self.file.write_bytes(BEFORE)
                result = run_at(step, "swap", ["set", str(self.file), "s.k", "2"],
                                env={"DADUZOZI_SHIM_FILE": str(self.file),
                                     "DADUZOZI_SHIM_SECRET": str(secret)})
                self.assert_refused(result, nothing_changed(
                    self.file, "was replaced while it was being edited"))
                self.assertTrue(self.file.is_symlink(), "the link stays a link")
                self.assertEqual(b"password = hunter2\n", secret.read_bytes())
                self.assertEqual(0o600, stat.S_IMODE(secret.stat().st_mode))
                self.assertEqual(["f.ini", "secret"], self.listing())


    def test_swapped_for_a_fifo(self):
        """Opened without waiting for a writer, and refused."""
        self.file.write_bytes(BEFORE)
        result = run_at("lock", "fifo", ["set", str(self.file), "s.k", "2"],
                        env={"DADUZOZI_SHIM_FILE": str(self.file)})
        self.assert_refused(result, nothing_changed(self.file,
                                                    "not a regular file (a FIFO or pipe)"))
        self.assertTrue(stat.S_ISFIFO(self.file.lstat().st_mode))
        self.assertEqual(["f.ini"], self.listing())


class Failures(SafetyTest):
    """A failed write, sync or rename refuses cleanly: the old bytes stay, the lock goes."""

    def test_injected_errors(self):
        for step, error in (("fsync", errno.EIO), ("fsync", errno.ENOSPC),
                            ("rename", errno.EXDEV), ("rename", errno.EIO),
                            ("lock", errno.ENOSPC)):
            with self.subTest(step=step, error=errno.errorcode[error]):
                self.empty_directory()
                self.file.write_bytes(BEFORE)
                result = run_at(step, "fail:%d" % error, ["set", str(self.file), "s.k", "2"])
                self.assertEqual(BEFORE, self.file.read_bytes())
                self.assertEqual(["f.ini"], self.listing())
                self.assertEqual(2, result.returncode)
                self.assertRegex(result.stderr.decode(),
                                 "\\Adaduzozi: .*f\\.ini\\.lock: " +
                                 re.escape(os.strerror(error)) + "\n\\Z")

    def test_failed_directory_sync_is_reported(self):
        self.file.write_bytes(BEFORE)
        result = run_at("directory-fsync", "fail:%d" % errno.EIO,
                        ["set", str(self.file), "s.k", "2"])
        self.assertEqual(AFTER, self.file.read_bytes())
        self.assertEqual(["f.ini"], self.listing())
        self.assert_refused(result, "daduzozi: %s: the file is replaced, but a crash may still "
                            "undo it: syncing the directory failed (%s)\n"
                            % (self.directory, os.strerror(errno.EIO)))

    def test_concurrent_sets_lose_nothing(self):
        """Every set that exits 0 is in the file; the others were refused by the lock."""
        self.file.write_bytes(BEFORE)
        edits = [subprocess.Popen([DADUZOZI, "set", str(self.file), "s.key%d" % i, str(i)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for i in range(40)]
        outcomes = [(edit.wait(timeout=120), edit.stderr.read().decode()) for edit in edits]
        for edit in edits:
            edit.stdout.close()
            edit.stderr.close()
        text = self.file.read_bytes().decode()
        for i, (status, stderr) in enumerate(outcomes):
            if status == 0:
                self.assertIn("key%d = %d\n" % (i, i), text)
            else:
                self.assertEqual(2, status, stderr)
                self.assertIn(".lock: exists", stderr)
        self.assertTrue(text.startswith("[s]\nk = 1\n"), text)
        self.assertEqual(["f.ini"], self.listing())


class SpecialFiles(SafetyTest):
    """Only a regular file is edited; anything else is refused without being opened for long
    or replaced, also through a link."""

    def special_files(self):
        yield "a FIFO or pipe", lambda path: os.mkfifo(path)
        yield "a directory", lambda path: os.mkdir(path)
        if IS_ROOT:
            yield "a character device", lambda path: os.mknod(
                path, stat.S_IFCHR | 0o666, os.makedev(1, 3))

    def test_refused(self):
        for kind, make in self.special_files():
            for via_link in (False, True):
                for args in (["set", "s.k", "2"], ["unset", "s.k"]):
                    with self.subTest(kind, via_link=via_link, command=args[0]):
                        self.empty_directory()
                        target = self.directory / "special"
                        make(target)
                        kind_before = stat.S_IFMT(target.lstat().st_mode)
                        named = self.file if via_link else target
                        if via_link:
                            self.file.symlink_to("special")
                        result = run([args[0], str(named), *args[1:]])
                        self.assert_refused(result, nothing_changed(
                            named, "not a regular file (%s)" % kind))
                        self.assertEqual(kind_before, stat.S_IFMT(target.lstat().st_mode))
                        self.assertEqual(["f.ini", "special"] if via_link else ["special"],
                                         self.listing())

    def test_standard_input_by_its_device_name(self):
        result = run(["set", "/dev/stdin", "k", "v"], b"k = 1\n")
        self.assert_refused(result, nothing_changed("/dev/stdin",
                                                    "not a regular file (a FIFO or pipe)"))


@unittest.skipUnless(IS_ROOT or IN_CI, "needs root, to give files to other users")
class Ownership(SafetyTest):
    """The new file keeps the owner, group, mode and every extended attribute of the old one;
    what cannot be kept is refused."""

    def edit(self):
        result = run(["set", str(self.file), "s.k", "2"])
        self.assertEqual((b"", b"", 0), (result.stdout, result.stderr, result.returncode))
        self.assertEqual(AFTER, self.file.read_bytes())
        self.assertEqual(["f.ini"], self.listing())

    def test_owner_group_and_mode(self):
        for mode in (0o640, 0o4755, 0o2750, 0o600):
            with self.subTest(mode=oct(mode)):
                self.empty_directory()
                self.file.write_bytes(BEFORE)
                os.chown(self.file, OTHER_UID, OTHER_GID)
                self.file.chmod(mode)
                self.edit()
                status = self.file.stat()
                self.assertEqual((OTHER_UID, OTHER_GID, mode),
                                 (status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)))

    def test_owner_changed_before_a_set_id_mode(self):
        """No moment where the copy is root's with its set-user-ID bit."""
        self.need_strace()
        self.file.write_bytes(BEFORE)
        os.chown(self.file, OTHER_UID, OTHER_GID)
        self.file.chmod(0o4755)
        log = self.directory.parent / (self.directory.name + ".strace")
        self.addCleanup(lambda: log.unlink(missing_ok=True))
        subprocess.run(["strace", "-qq", "-e", "trace=fchown,fchmod", "-o", str(log),
                        DADUZOZI, "set", str(self.file), "s.k", "2"], check=True,
                       env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
        self.assertEqual(["fchown", "fchmod"],
                         re.findall(r"^(fchown|fchmod)\(", log.read_text(), re.MULTILINE))
        self.assertEqual((OTHER_UID, 0o4755), (self.file.stat().st_uid,
                                               stat.S_IMODE(self.file.stat().st_mode)))

    def test_extended_attributes(self):
        for title, kept in (
                ("user attributes", {"user.origin": b"kept", "user.empty": b""}),
                ("an ACL entry for another user", {"system.posix_acl_access": ACL_WITH_A_USER}),
        ):
            with self.subTest(title):
                self.empty_directory()
                self.file.write_bytes(BEFORE)
                self.file.chmod(0o640)
                for name, value in kept.items():
                    os.setxattr(self.file, name, value)
                mode = stat.S_IMODE(self.file.stat().st_mode)
                self.edit()
                self.assertEqual(kept, attributes(self.file))
                self.assertEqual(mode, stat.S_IMODE(self.file.stat().st_mode))

    def test_no_acl_from_the_directory(self):
        """A directory's default ACL would give the new file entries the old one lacked."""
        self.file.write_bytes(BEFORE)
        self.file.chmod(0o600)
        os.setxattr(self.directory, "system.posix_acl_default", DEFAULT_ACL)
        self.edit()
        self.assertEqual({}, attributes(self.file))
        self.assertEqual(0o600, stat.S_IMODE(self.file.stat().st_mode))

    def test_another_users_file_is_refused_to_a_user(self):
        """Only root can give a file to someone else; a user cannot keep the owner."""
        self.directory.chmod(0o777)
        self.file.write_bytes(BEFORE)
        self.file.chmod(0o666)
        result = subprocess.run([DADUZOZI, "set", str(self.file), "s.k", "2"],
                                capture_output=True, user=OTHER_UID, group=OTHER_GID,
                                extra_groups=[], timeout=120)
        self.assert_refused(result, nothing_changed(
            self.file, "its owner and group cannot be kept (Operation not permitted)"))
        self.assertEqual(BEFORE, self.file.read_bytes())
        self.assertEqual(["f.ini"], self.listing())


class Signals(SafetyTest):
    """SIGHUP, SIGINT and SIGTERM during an edit remove the lock and any file it made, then end
    the command by that signal; SIGKILL leaves the lock, whose age the next edit names."""

    def test_lock_removed(self):
        for number in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
            for exists in (True, False):
                with self.subTest(signal=number.name, exists=exists):
                    self.empty_directory()
                    if exists:
                        self.file.write_bytes(BEFORE)
                    result = run_at("fsync", "signal:%d" % number,
                                    ["set", str(self.file), "s.k", "2"])
                    self.assertEqual(-number, result.returncode, result.stderr)
                    self.assertEqual(["f.ini"] if exists else [], self.listing())
                    if exists:
                        self.assertEqual(BEFORE, self.file.read_bytes())

    def test_ignored_signal_stays_ignored(self):
        self.file.write_bytes(BEFORE)
        result = run_at("fsync", "signal:%d" % signal.SIGHUP, ["set", str(self.file), "s.k", "2"],
                        preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.assertEqual((b"", 0), (result.stderr, result.returncode))
        self.assertEqual(AFTER, self.file.read_bytes())

    def test_killed_edit_leaves_a_lock_whose_age_is_named(self):
        self.file.write_bytes(BEFORE)
        killed = run_at("fsync", "signal:%d" % signal.SIGKILL, ["set", str(self.file), "s.k", "2"])
        self.assertEqual(-signal.SIGKILL, killed.returncode)
        lock = self.directory / "f.ini.lock"
        self.assertEqual(["f.ini", "f.ini.lock"], self.listing())
        for age, words in ((0, "[0-9]+ seconds?"), (90, "1 minute"), (2 * 3600 + 5, "2 hours"),
                           (3 * 86400, "3 days")):
            with self.subTest(age=age):
                made = time.time() - age
                os.utime(lock, (made, made))
                result = run(["set", str(self.file), "s.k", "2"])
                self.assertEqual(2, result.returncode)
                self.assertRegex(result.stderr.decode(), "\\Adaduzozi: " + re.escape(str(lock)) +
                                 ": exists, made " + words + " ago: another edit of the file is "
                                 "running, or one was cut short \\(remove it if none is "
                                 "running\\); nothing changed\n\\Z")
                self.assertEqual(BEFORE, self.file.read_bytes())


class Durability(SafetyTest):
    def test_directory_synced_after_the_rename(self):
        self.need_strace()
        for exists in (True, False):
            with self.subTest(exists=exists):
                self.empty_directory()
                if exists:
                    self.file.write_bytes(BEFORE)
                log = self.directory.parent / (self.directory.name + ".strace")
                self.addCleanup(lambda: log.unlink(missing_ok=True))
                subprocess.run(["strace", "-qq", "-e", "trace=openat,rename,renameat,renameat2,"
                                "fsync,close", "-o", str(log), DADUZOZI, "set", str(self.file),
                                "s.k", "2"], check=True, capture_output=True,
                               env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
                self.assertEqual(AFTER, self.file.read_bytes())
                calls = log.read_text().splitlines()
                edit_starts = next(i for i, line in enumerate(calls)
                                   if str(self.directory) in line)  # after the loader's calls
                calls = calls[edit_starts:]
                directory_fds = {line.rsplit("= ", 1)[1] for line in calls
                                 if line.startswith('openat(AT_FDCWD, "%s", ' % self.directory)
                                 and "O_DIRECTORY" in line}
                renamed = [i for i, line in enumerate(calls) if line.startswith("rename")]
                self.assertEqual(1, len(renamed), calls)
                synced = [line for line in calls[renamed[0]:]
                          if re.match(r"fsync\((\d+)\) +=", line)
                          and re.match(r"fsync\((\d+)\)", line).group(1) in directory_fds]
                self.assertEqual(1, len(synced), calls)


class Creation(SafetyTest):
    """set creates a missing FILE (mode 0666 less the umask); unset finds nothing in it."""

    def test_set_creates(self):
        for umask, mode in ((0o022, 0o644), (0o077, 0o600)):
            for name, text in (("s.k", b"[s]\nk = v\n"), ("k", b"k = v\n")):
                with self.subTest(umask=oct(umask), name=name):
                    self.empty_directory()
                    result = run(["set", str(self.file), name, "v"],
                                 preexec_fn=lambda umask=umask: os.umask(umask))
                    self.assertEqual((b"", b"", 0),
                                     (result.stdout, result.stderr, result.returncode))
                    self.assertEqual(text, self.file.read_bytes())
                    self.assertEqual(mode, stat.S_IMODE(self.file.stat().st_mode))
                    self.assertEqual(["f.ini"], self.listing())

    def test_nothing_made(self):
        link = self.directory / "link.ini"
        for title, args, status, stderr in (
                ("unset finds no value", ["unset", self.file, "k"], 1, ""),
                ("a refused value", ["set", self.file, "k", 'a" b'], 2,
                 nothing_changed("%s:1:1" % self.file, "the value cannot be written in this dialect: "
                                 "quoted it would end early, bare it would be cut")),
                ("a link to nothing is not followed", ["set", link, "k", "v"], 2,
                 "daduzozi: %s: No such file or directory\n" % link),
        ):
            with self.subTest(title):
                self.empty_directory()
                if "link" in title:
                    link.symlink_to("f.ini")
                result = run([str(arg) for arg in args])
                self.assert_refused(result, stderr, status)
                self.assertEqual(["link.ini"] if "link" in title else [], self.listing())


if __name__ == "__main__":
    unittest.main()
