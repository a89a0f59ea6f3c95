#!/usr/bin/env python3
"""Copies onto real FAT32 and exFAT images, as onto a USB stick.

    images.py --linux build/mirvel [--win32 MIRVEL.EXE --user NAME -- WINE-COMMAND...]

Runs as root: each image is made in a scratch directory, attached to a loop
device and mounted through FUSE (exfat-fuse, fusefat: the kernel may have no
FAT or exFAT driver of its own), then unmounted and detached whatever
happens. An image whose tools are missing is skipped with a message. The
Win32 program runs under WINE-COMMAND (for instance a command that switches
to the unprivileged user NAME and then runs wine) with Z: paths; the
images' files belong to that user, who may then set their times. Each row checks
the status, every byte of the output and every file left on the stick: its
name, its bytes and its time. The last line is the count: "N passed, N
failed".
"""

import argparse
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from run import Tally, linux_output, program_form
from scenarios import (EXISTS, FILE_NOT_FOUND, PROGRESS, local_ns, name_line, numbered,
                       problem)

NAME_REFUSED = b"Nom refus\x82 par la destination"
TOO_LARGE = b"Fichier trop gros pour la destination"
WRITE_FAILED = b"Ecriture impossible"

RUN_TIMEOUT = 300  # seconds, for the largest copy through FUSE
TOOL_TIMEOUT = 60

# Odd seconds and fractions: a FAT time is the even second at or below.
T_ODD = local_ns(2021, 3, 4, 5, 6, 7, 500_000_000)
T_FRACTION = local_ns(2022, 7, 8, 9, 10, 11, 999_999_999)
T_EVEN = local_ns(2020, 1, 2, 3, 4, 6, 250_000_000)
T_LOWER = local_ns(2023, 5, 6, 7, 8, 9, 100_000_000)

GIB = 1 << 30


class Interrupted(Exception):
    pass


def stop_on_signal(number, frame):
    raise Interrupted("signal %d" % number)


def fat_time(mtime_ns):
    seconds = mtime_ns // 1_000_000_000
    return (seconds - seconds % 2) * 1_000_000_000


def tool(*command, check=True, timeout=TOOL_TIMEOUT):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout, check=check)


# --- images ----------------------------------------------------------------------

class Image:
    """One image, attached and mounted at `mount`; `close` undoes whatever
    was done, in the reverse order."""

    def __init__(self, kind, size, scratch, owner):
        self.kind = kind
        self.owner = owner
        self.size = size
        self.file = os.path.join(scratch, "%s-%d.img" % (kind, size >> 20))
        self.mount = os.path.join(scratch, "%s-%d" % (kind, size >> 20))
        self.device = None
        self.mounted = False
        self.daemon = None

    def open(self):
        os.makedirs(self.mount, exist_ok=True)
        os.chmod(self.mount, 0o755)
        with open(self.file, "wb") as f:
            f.truncate(self.size)
        if self.kind == "exfat":
            tool("mkfs.exfat", self.file)
        else:
            tool("mkfs.vfat", "-F", "32", self.file)
        self.device = tool("losetup", "-f", "--show", self.file).stdout.decode().strip()
        # Root mounts it; the Win32 program's user must own what is there,
        # as only the owner may set a file's times.
        if self.kind == "exfat":
            tool("mount.exfat-fuse", "-o", "allow_other,uid=%d,gid=%d" % self.owner,
                 self.device, self.mount)
        else:
            tool("fusefat", "-o", "rw+,allow_other", self.device, self.mount)
        deadline = time.monotonic() + TOOL_TIMEOUT
        while not os.path.ismount(self.mount):
            if time.monotonic() > deadline:
                raise OSError("%s did not mount" % self.kind)
            time.sleep(0.05)
        self.mounted = True
        self.daemon = self.find_daemon()

    def find_daemon(self):
        """The FUSE process serving this very mount point, if any."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:
                continue
            if self.mount.encode() in words and self.device.encode() in words:
                return int(entry)
        return None

    def daemon_alive(self):
        try:
            os.kill(self.daemon, 0)
            return True
        except OSError:
            return False

    def close(self):
        problems = []
        if self.mounted:
            for command in (["umount", self.mount], ["umount", "-l", self.mount]):
                try:
                    if tool(*command, check=False).returncode == 0:
                        break
                except subprocess.TimeoutExpired:
                    pass
            if os.path.ismount(self.mount):
                problems.append("%s stayed mounted" % self.mount)
            # The driver ends with its mount; one that hangs is ended here.
            if self.daemon is not None:
                deadline = time.monotonic() + 10
                while self.daemon_alive() and time.monotonic() < deadline:
                    time.sleep(0.05)
                if self.daemon_alive():
                    os.kill(self.daemon, signal.SIGKILL)
        if self.device is not None:
            try:
                tool("losetup", "-d", self.device, check=False)
            except subprocess.TimeoutExpired:
                problems.append("%s not detached" % self.device)
        if os.path.exists(self.file):
            os.remove(self.file)
        return problems


def missing_tools(kind):
    needed = ["losetup", "mkfs.exfat", "mount.exfat-fuse"] if kind == "exfat" else [
        "losetup", "mkfs.vfat", "fusefat"]
    missing = [name for name in needed if shutil.which(name) is None]
    if not os.path.exists("/dev/fuse"):
        missing.append("/dev/fuse")
    return missing


# --- rows ------------------------------------------------------------------------------

class Row:
    """A run of one program: `files` the sources (path: (bytes, time) or
    (length, time) for a sparse file; a path may hold a directory), `dest`
    the directory on the stick, `expect` (host, top, stick) -> (output bytes
    or a compiled pattern, status), `left` the files the stick must then
    hold below `dest`: path: (bytes or a length, time or None). `jobs`, when
    given, is the number of workers."""

    def __init__(self, name, image, hosts, files, dest, options, expect, left, jobs=None):
        self.name = name
        self.image = image
        self.hosts = hosts
        self.files = files
        self.dest = dest
        self.options = options
        self.expect = expect
        self.left = left
        self.jobs = jobs


def make_sources(directory, files):
    os.makedirs(directory, exist_ok=True)
    os.chmod(directory, 0o755)
    for name, (content, mtime_ns) in files.items():
        path = os.path.join(os.fsencode(directory) if isinstance(name, bytes) else directory, name)
        if os.path.dirname(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.chmod(os.path.dirname(path), 0o755)
        with open(path, "wb") as f:
            if isinstance(content, int):
                f.truncate(content)
            else:
                f.write(content)
        os.chmod(path, 0o644)
        os.utime(path, ns=(mtime_ns, mtime_ns))


def files_below(directory):
    """The paths of the files below `directory`, with "/", as it lists them."""
    found = []
    for parent, dirs, files in os.walk(directory):
        relative = os.path.relpath(parent, directory)
        prefix = "" if relative == "." else relative + "/"
        found += [prefix + name for name in files]
    return sorted(found)


def stick_problems(directory, left):
    problems = []
    found = files_below(directory)
    if found != sorted(left):
        problems.append("the stick holds %r, not %r" % (found, sorted(left)))
    for name, (content, mtime_ns) in left.items():
        path = os.path.join(directory, name)
        if name not in found:
            continue
        info = os.stat(path)
        if content is None:
            pass
        elif isinstance(content, int):
            if info.st_size != content:
                problems.append("%s: %d bytes, not %d" % (name, info.st_size, content))
        else:
            with open(path, "rb") as f:
                data = f.read()
            if data != content:
                problems.append("%s: holds %r, not %r" % (name, data[:60], content[:60]))
        if mtime_ns is not None and info.st_mtime_ns != mtime_ns:
            problems.append("%s: last-write time %s, not %s" % (
                name, time.ctime(info.st_mtime_ns / 1e9), time.ctime(mtime_ns / 1e9)))
    return problems


def run_row(row, host, program, wine, scratch, stick):
    sources = os.path.join(scratch, "src-" + re.sub(r"\W", "-", row.name) + "-" + host)
    if not os.path.isdir(sources):
        make_sources(sources, row.files)
    top = program_form(host, sources)
    target = program_form(host, os.path.join(stick, row.dest))
    env = dict(os.environ)
    if row.jobs is not None:
        env["MIRVEL_JOBS"] = str(row.jobs)
    if host == "linux":
        command = [program, top.replace("\\", "/"), target.replace("\\", "/")] + row.options
    else:
        command = wine + [program, top, target] + row.options
        env["LC_ALL"] = "C.UTF-8"
    try:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                             timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return ["no end after %d s" % RUN_TIMEOUT]
    expected, status = row.expect(host, top.encode(), target.encode())
    problems = []
    if run.returncode != status:
        problems.append("exit status %d, not %d" % (run.returncode, status))
    if isinstance(expected, bytes):
        if host == "linux":
            expected = linux_output(expected)
        if run.stdout != expected:
            problems.append("output\n      expected %r\n      got      %r"
                            % (expected, run.stdout))
    elif not expected.fullmatch(run.stdout):
        problems.append("output %r does not match %r" % (run.stdout[-400:], expected.pattern))
    if host == "linux" and run.stderr:
        problems.append("stderr: %r" % run.stderr[:400])
    problems += stick_problems(os.path.join(stick, row.dest), row.left)
    if problems and host == "win32" and run.stderr:
        problems.append("(stderr under Wine: %r)" % run.stderr[:1000])
    return problems


def copied(count, name, top, target):
    return (name_line(name) + PROGRESS
            + numbered(count, top + b"\\" + name, target + b"\\" + name))


def kept_apart(count, name, top, target):
    """A source whose destination is a file another source wrote."""
    return (name_line(name) + problem(EXISTS, target + b"\\" + name)
            + numbered(count, top + b"\\" + name, target + b"\\" + name))


# --- the tables --------------------------------------------------------------------------

TIMES = {"ODD.TXT": (b"odd second\n", T_ODD), "FRACTION.TXT": (b"fraction\n", T_FRACTION),
         "EVEN.TXT": (b"even\n", T_EVEN)}
TWINS = {"A.TXT": (b"UPPER\n", T_ODD), "a.txt": (b"lower\n", T_LOWER)}
# FUSE's numbers follow the name a file is looked up by: only the names
# tell these twins, which differ in length and time.
TWINS_APART = {"A.TXT": (b"UPPER\n", T_ODD), "a.txt": (b"lower, and longer\n", T_LOWER)}
# Of one length and time, as /D sees them; then the second changed.
TWINS_ALIKE = {"A.TXT": (b"UPPER\n", T_ODD), "a.txt": (b"lower\n", T_ODD)}
TWINS_CHANGED = {"A.TXT": (b"UPPER\n", T_ODD), "a.txt": (b"lower, changed\n", T_LOWER)}
NAMES = {"a:b.txt": (b"colon\n", T_ODD), "ok.txt": (b"plain\n", T_ODD),
         "what?.txt": (b"question\n", T_ODD)}


# Two source directories whose names differ only in case: one on the stick.
DIRECTORY_TWINS = {"Sub/one": (b"first\n", T_ODD), "sub/ONE": (b"second\n", T_LOWER)}


def directory_twins_output(host, top, target):
    """The first directory's file is copied; the second directory, which is
    the first on the stick, is refused with its files."""
    return (copied(1, b"one", top + b"\\Sub", target + b"\\Sub")
            + problem(EXISTS, target + b"\\sub")), 2


def times_output(host, top, target):
    out = b""
    for count, name in enumerate([b"EVEN.TXT", b"FRACTION.TXT", b"ODD.TXT"], 1):
        out += copied(count, name, top, target)
    return out, 0


def nothing_output(host, top, target):
    return b"", 0


def twins_output(host, top, target):
    return copied(1, b"A.TXT", top, target) + kept_apart(2, b"a.txt", top, target), 2


def twins_kept_output(host, top, target):
    """/Z over the backup: A.TXT's copy is kept; a.txt reaches it, a twin."""
    return kept_apart(1, b"A.TXT", top, target) + kept_apart(2, b"a.txt", top, target), 2


def changed_twin_output(host, top, target):
    """/D: A.TXT's copy is there; the changed a.txt would go over it."""
    return kept_apart(1, b"a.txt", top, target), 2


def names_output(host, top, target):
    # The copy is written under a name of its own: the stick refuses the
    # name when the copy, complete, takes it.
    out = (name_line(b"a:b.txt") + PROGRESS + problem(NAME_REFUSED, target + b"\\a:b.txt")
           + numbered(1, top + b"\\a:b.txt", target + b"\\a:b.txt")
           + copied(2, b"ok.txt", top, target) + name_line(b"what?.txt"))
    # Under Wine a "?" in a Linux name reads as the wildcard: the source
    # itself cannot be opened, before any destination is tried.
    if host == "win32":
        out += problem(FILE_NOT_FOUND, top + b"\\what?.txt")
    else:
        out += PROGRESS + problem(NAME_REFUSED, target + b"\\what?.txt")
    return out + numbered(3, top + b"\\what?.txt", target + b"\\what?.txt"), 2


def stuck_output(text, name):
    def expect(host, top, target):
        pattern = (re.escape(linux_output(name_line(name)))
                   + rb"(?:\d+\.\d%  \r)*"
                   + re.escape(linux_output(problem(text, top + b"\\" + name)
                                            + numbered(1, top + b"\\" + name,
                                                       target + b"\\" + name))))
        return re.compile(pattern, re.DOTALL), 2
    return expect


# Linux: a "\\" in a name and bytes that are not UTF-8, which exFAT and FAT
# cannot hold as a name.
FOREIGN = {b"back\\slash.txt": (b"backslash\n", T_ODD), b"latin\xe9.txt": (b"latin-1\n", T_ODD),
           b"plain.txt": (b"plain\n", T_ODD)}


def foreign_output(kind):
    def expect(host, top, target):
        return foreign_lines(kind, top, target)
    return expect


def foreign_lines(kind, top, target):
    out = b""
    for count, name in enumerate([b"back\\slash.txt", b"latin\xe9.txt"], 1):
        source = top.replace(b"\\", b"/") + b"/" + name
        destination = target.replace(b"\\", b"/") + b"/" + name
        # Bytes that exFAT cannot store are refused as soon as the final
        # name is looked at; a backslash, and on FAT32 (whose driver looks
        # such a name up as absent) those bytes too, only once the complete
        # copy takes its name.
        late = b"\\" in name or kind == "fat32"
        out += (name_line(name) + (PROGRESS if late else b"")
                + linux_output(NAME_REFUSED) + b": " + destination + b"\n"
                + b"%d: %s -> %s" % (count, source, destination) + b" " * 9 + b"\n")
    plain = top.replace(b"\\", b"/") + b"/plain.txt"
    out += (name_line(b"plain.txt") + PROGRESS + b"3: %s -> %s" % (
        plain, target.replace(b"\\", b"/") + b"/plain.txt") + b" " * 9 + b"\n")
    return re.compile(re.escape(out), re.DOTALL), 2


def left_copies(files):
    return {name: (content, fat_time(mtime_ns)) for name, (content, mtime_ns) in files.items()}


def rows_for(kind):
    both = ("linux", "win32")
    twins_left = {"A.TXT": (TWINS["A.TXT"][0], fat_time(T_ODD))}
    rows = [
        Row("times of odd seconds and fractions become FAT times", kind, both, TIMES,
            "TIMES", [], times_output, left_copies(TIMES)),
        Row("A.TXT then a.txt: the second is kept apart, A.TXT's bytes stay", kind, both,
            TWINS, "TWINS", [], twins_output, twins_left),
        Row("A.TXT then a.txt with /Z", kind, both, TWINS, "TWINS-Z", ["/Z"], twins_output,
            twins_left),
        Row("A.TXT then a.txt again over the first backup", kind, both, TWINS, "TWINS", [],
            twins_output, twins_left),
        Row("A.TXT then a.txt with /Z over the first backup: a.txt is a twin", kind, both,
            TWINS, "TWINS", ["/Z"], twins_kept_output, twins_left),
        # The stick keeps the FAT time each copy was stamped with: the next
        # day's run finds every copy there.
        Row("a daily backup: the first /D run copies every file", kind, both, TIMES, "DAILY",
            ["/D"], times_output, left_copies(TIMES)),
        Row("a daily backup: a second /D run copies nothing", kind, both, TIMES, "DAILY",
            ["/D"], nothing_output, left_copies(TIMES)),
        Row("names the stick refuses are said with the destination", kind, both, NAMES,
            "NAMES", [], names_output, {"ok.txt": (NAMES["ok.txt"][0], fat_time(T_ODD))}),
    ]
    # Each worker count in a directory of its own, and the same outcome.
    for jobs in (1, 8):
        workers = "%d worker%s" % (jobs, "s" if jobs > 1 else "")
        rows += [
            Row("A.TXT then a.txt of other lengths, %s: a.txt kept apart" % workers, kind, both,
                TWINS_APART, "APART-%d" % jobs, [], twins_output, twins_left, jobs),
            Row("/D over A.TXT and a.txt of one length and time, %s: a.txt refused" % workers,
                kind, both, TWINS_ALIKE, "ALIKE-%d" % jobs, ["/D"], twins_output, twins_left,
                jobs),
            Row("/D again once a.txt changed, %s: a.txt refused, A.TXT's copy stays" % workers,
                kind, both, TWINS_CHANGED, "ALIKE-%d" % jobs, ["/D"], changed_twin_output,
                twins_left, jobs),
        ]
        rows.append(Row("/S: directories Sub and sub, %d worker%s: sub refused, Sub's file stays"
                        % (jobs, "s" if jobs > 1 else ""), kind, both, DIRECTORY_TWINS,
                        "DIRTWINS-%d" % jobs, ["/S"], directory_twins_output,
                        {"Sub/one": (b"first\n", fat_time(T_ODD))}, jobs))
    # exfat-fuse says what it refuses (ENOENT, EILSEQ); fusefat answers
    # EPERM or ENOENT, a full disk and such names included: on both, the
    # name is said refused, with the destination.
    rows.append(Row("a backslash and bytes that are not UTF-8 in names: refused names",
                    kind, ("linux",), FOREIGN, "FOREIGN", [], foreign_output(kind),
                    {"plain.txt": (FOREIGN[b"plain.txt"][0], fat_time(T_ODD))}))
    if kind == "fat32":
        # The disk fills: a plain write failure, not a file too large
        # (fusefat says EPERM, not that the disk is full); the copy is
        # dropped, and nothing of it stays on the stick.
        rows.append(Row("a disk that fills is a write failure", "fat32", ("linux",),
                        {"FULL.DAT": (80 << 20, T_ODD)}, "FULL", [],
                        stuck_output(WRITE_FAILED, b"FULL.DAT"), {}))
    return rows


BIG_SOURCE = int(4.3 * GIB)


def big_rows():
    # FAT32 holds at most 4 GiB - 1 a file (FUSE's fusefat stops at 2 GiB).
    return [Row("a 4.3 GiB source is too large for FAT32 and says so", "fat32-big", ("linux",),
                {"BIG.DAT": (BIG_SOURCE, T_ODD)}, "BIG", [],
                stuck_output(TOO_LARGE, b"BIG.DAT"), {})]


# --- running -----------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux", required=True)
    parser.add_argument("--win32")
    parser.add_argument("--user", help="the user WINE-COMMAND runs the Win32 program as")
    parser.add_argument("-k", dest="only", default="", help="rows whose name contains this")
    parser.add_argument("wine", nargs=argparse.REMAINDER,
                        help="after --: the command that runs a Win32 program")
    options = parser.parse_args()
    wine = [word for word in options.wine if word != "--"]
    programs = {"linux": os.path.abspath(options.linux)}
    owner = (0, 0)
    if options.user:
        entry = pwd.getpwnam(options.user)
        owner = (entry.pw_uid, entry.pw_gid)
    if options.win32 and wine:
        programs["win32"] = os.path.abspath(options.win32)

    if os.geteuid() != 0:
        print("skip every image (mounting needs root)")
        print("0 passed, 0 failed")
        return 0
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)

    tally = Tally()
    report = tally.report

    scratch = tempfile.mkdtemp(prefix="mirvel-images-", dir="/tmp")
    os.chmod(scratch, 0o755)
    if "linux" in programs:
        programs["linux"] = shutil.copy(programs["linux"], os.path.join(scratch, "mirvel"))
    images = [("exfat", 64 << 20, rows_for("exfat")), ("fat32", 64 << 20, rows_for("fat32")),
              ("fat32", 4608 << 20, big_rows())]
    try:
        for kind, size, rows in images:
            rows = [row for row in rows if options.only in row.name]
            if not rows:
                continue
            missing = missing_tools(kind)
            if missing:
                print("skip %s image (missing: %s)" % (kind, ", ".join(missing)))
                continue
            for host, program in programs.items():
                selected = [row for row in rows if host in row.hosts]
                if not selected:
                    continue
                image = Image(kind, size, scratch, owner)
                try:
                    image.open()
                    for row in selected:
                        report("%s, %s: %s" % (host, kind, row.name),
                               run_row(row, host, program, wine, scratch, image.mount))
                except (OSError, subprocess.SubprocessError) as error:
                    report("%s, %s image" % (host, kind), ["could not be used: %s" % error])
                finally:
                    leftovers = image.close()
                    if leftovers:
                        report("%s, %s image released" % (host, kind), leftovers)
    except Interrupted as stop:
        report("interrupted", [str(stop)])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
