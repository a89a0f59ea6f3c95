#!/usr/bin/env python3
"""Whole copies only: what a run leaves behind when it fails, is interrupted
or is killed.

    whole.py --linux build/mirvel [--campaign N] [--seed S]
             [--win32 MIRVEL.EXE --user NAME -- WINE-COMMAND...]

Runs as root: destinations are small tmpfs mounts (a disk that fills), an
ext4 image and an exFAT image (FUSE). The paced programs (tests/ beside each
program) hold a copy between two chunks, so that a signal falls in its
middle. Every row checks the same invariant: the sources are unchanged;
every destination name holds its older copy, byte for byte with its time,
or the whole new copy with its source's time; there is nothing else, but
for hidden temporaries after SIGKILL. Then a randomized campaign (Linux):
random trees, some with older copies, 1 or 8 workers, one random fault each
(SIGKILL or SIGINT at a random moment, a destination too small, EIO on a
random source through an LD_PRELOAD shim). A failing case prints its seed,
which --seed runs again alone. The last line is the count: "N passed, N
failed".
"""

import argparse
import hashlib
import os
import pwd
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from images import Image, Interrupted, fat_time, missing_tools, stop_on_signal
from run import Tally, program_form
from scenarios import local_ns, write_file

RUN_TIMEOUT = 300  # seconds
STEP_TIMEOUT = 60
T_OLD = local_ns(2019, 11, 12, 13, 14, 15, 0)
T_SOURCE = local_ns(2021, 3, 4, 5, 6, 7, 500_000_000)
KILLED_BY_SIGINT = -signal.SIGINT
TEMPORARY = re.compile(r"^(\.~mv[a-z0-9]{6}|~MV[A-Z0-9]{5})$")
CAMPAIGN_CASES = 24  # in the test command; more on demand

EIO_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Reads of the file MIRVEL_EIO_PATH, plain or by the kernel's copy, fail
   with EIO from byte MIRVEL_EIO_AT on, as a disk with a bad sector there
   would. */
static size_t cut_at(int fd, off_t here, size_t count, int* fail) {
    const char* path = getenv("MIRVEL_EIO_PATH");
    const char* at_text = getenv("MIRVEL_EIO_AT");
    char link[64], target[4096];
    *fail = 0;
    if (path == NULL || at_text == NULL)
        return count;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return count;
    target[length] = 0;
    if (strcmp(target, path) != 0)
        return count;
    if (here < 0)
        here = lseek(fd, 0, SEEK_CUR);
    off_t at = atoll(at_text);
    if (here >= at) {
        *fail = 1;
        return 0;
    }
    return here + (off_t)count > at ? (size_t)(at - here) : count;
}

ssize_t read(int fd, void* buffer, size_t count) {
    static ssize_t (*real)(int, void*, size_t);
    if (real == NULL)
        real = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    int fail;
    count = cut_at(fd, -1, count, &fail);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count);
}

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t count,
                        unsigned flags) {
    static ssize_t (*real)(int, off_t*, int, off_t*, size_t, unsigned);
    if (real == NULL)
        real = (ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned))dlsym(
            RTLD_NEXT, "copy_file_range");
    int fail;
    count = cut_at(in, in_at != NULL ? *in_at : -1, count, &fail);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return real(in, in_at, out, out_at, count, flags);
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t room) {
    (void)room;
    return read(fd, buffer, count);
}
"""


def tool(*command):
    subprocess.run(command, check=True, timeout=STEP_TIMEOUT, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


# --- trees and the invariant -------------------------------------------------------------

def make_files(directory, files, owner):
    """files: name -> (bytes, mtime_ns)."""
    os.makedirs(directory, exist_ok=True)
    os.chown(directory, *owner)
    for name, (data, mtime_ns) in files.items():
        path = os.path.join(directory, name)
        write_file(path, data, mtime_ns)
        os.chown(path, *owner)


def digest(directory):
    found = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        with open(path, "rb") as f:
            found[name] = (hashlib.sha256(f.read()).hexdigest(), os.stat(path).st_mtime_ns)
    return found


def invariant(sources, older, source_before, source_dir, dest_dir, temporaries_allowed):
    """The problems of a destination after a run: each name its older copy
    or the whole new one, nothing else. Returns (problems, names holding the
    older copy or nothing, names holding the new copy)."""
    problems = []
    if digest(source_dir) != source_before:
        problems.append("the sources changed")
    left = set(os.listdir(dest_dir)) if os.path.isdir(dest_dir) else set()
    unchanged, renewed = set(), set()
    for name in sorted(left | set(sources) | set(older)):
        path = os.path.join(dest_dir, name)
        if name not in left:
            if name in older:
                problems.append("%s: the older copy is gone" % name)
            unchanged.add(name)
            continue
        if TEMPORARY.match(name):
            if not temporaries_allowed:
                problems.append("a temporary is left: %s" % name)
            continue
        if name not in sources and name not in older:
            problems.append("unexpected %s" % name)
            continue
        with open(path, "rb") as f:
            data = f.read()
        mtime_ns = os.stat(path).st_mtime_ns
        if name in older and (data, mtime_ns) == older[name]:
            unchanged.add(name)
        elif name in sources and (data, mtime_ns) == (sources[name][0],
                                                      fat_time(sources[name][1])):
            renewed.add(name)
        else:
            problems.append("%s: %d bytes dated %s, neither its older copy nor the new one"
                            % (name, len(data), time.ctime(mtime_ns / 1e9)))
    return problems, unchanged, renewed


def lines_naming(out, texts):
    """The names of the files that problem lines with one of `texts` name."""
    names = []
    for text in texts:
        for match in re.finditer(re.escape(text) + rb": ([^\n]*)\n", out):
            names.append(re.split(rb"[\\/]", match.group(1))[-1].decode("utf-8", "replace"))
    return names


# --- running ------------------------------------------------------------------------------

class Host:
    """How one program is run: its command, the paced one, the user it runs as."""

    def __init__(self, name, program, paced, wine, owner):
        self.name = name
        self.program = program
        self.paced = paced
        self.wine = wine
        self.owner = owner

    def command(self, paced, source, dest):
        program = self.paced if paced else self.program
        if self.name == "linux":
            return [program, source, dest]
        return self.wine + [program, program_form("win32", source),
                            program_form("win32", dest)]


def start(host, paced, source, dest, workers, env=None):
    full_env = dict(os.environ, MIRVEL_JOBS=str(workers), LC_ALL="C.UTF-8", **(env or {}))
    return subprocess.Popen(host.command(paced, source, dest), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=full_env)


def wait_for_held(program, count, deadline):
    """Reads the paced program's output until `count` copies say on its
    standard error that they are held at their pause (MIRVEL_PACED_SIGN);
    the standard output read meanwhile."""
    out = err = b""
    streams = [program.stdout.fileno(), program.stderr.fileno()]
    while err.replace(b"\r\n", b"\n").count(b"held\n") < count and streams and \
            time.monotonic() < deadline:
        ready, _, _ = select.select(streams, [], [], max(0.0, deadline - time.monotonic()))
        for fd in ready:
            piece = os.read(fd, 65536)
            if not piece:
                streams.remove(fd)
            elif fd == program.stdout.fileno():
                out += piece
            else:
                err += piece
    return out


def finish(program, out=b""):
    try:
        rest, err = program.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        program.kill()
        rest, err = program.communicate()
        return None, out + rest, err
    return program.returncode, out + rest, err


class Tmpfs:
    def __init__(self, path, size, owner):
        self.path = path
        os.makedirs(path, exist_ok=True)
        tool("mount", "-t", "tmpfs", "-o", "size=%d,mode=0755,uid=%d,gid=%d" % (size, *owner),
             "tmpfs", path)

    def close(self):
        subprocess.run(["umount", "-l", self.path], timeout=STEP_TIMEOUT)


class Ext4Image:
    def __init__(self, scratch, size, owner):
        self.file = os.path.join(scratch, "ext4.img")
        self.path = os.path.join(scratch, "ext4")
        with open(self.file, "wb") as f:
            f.truncate(size)
        tool("mkfs.ext4", "-q", "-F", self.file)
        os.makedirs(self.path, exist_ok=True)
        tool("mount", "-o", "loop", self.file, self.path)
        os.chown(self.path, *owner)

    def close(self):
        subprocess.run(["umount", self.path], timeout=STEP_TIMEOUT)
        os.remove(self.file)


def noise(rnd, length):
    return rnd.randbytes(length)


# --- the rows -----------------------------------------------------------------------------

def full_disk(host, scratch, workers):
    """Last week's backup on a 3 MiB disk, overwritten by 100 files of 60 kB:
    the disk fills; every failed file keeps its older copy, said as a write
    failure (or a full disk) with its source; no temporary is left."""
    rnd = random.Random(26)
    base = os.path.join(scratch, "full-%s-%d" % (host.name, workers))
    disk = Tmpfs(base, 3 << 20, host.owner)
    try:
        source_dir = os.path.join(scratch, "full-src")
        dest_dir = os.path.join(base, "DST")
        sources = {"F%03d.DAT" % i: (noise(rnd, 60_000), T_SOURCE) for i in range(100)}
        older = {"F%03d.DAT" % i: (noise(rnd, 20_000), T_OLD) for i in range(100)}
        if not os.path.isdir(source_dir):
            make_files(source_dir, sources, host.owner)
        make_files(dest_dir, older, host.owner)
        before = digest(source_dir)
        status, out, err = finish(start(host, False, source_dir, dest_dir, workers))
        problems, unchanged, renewed = invariant(sources, older, before, source_dir, dest_dir,
                                                 False)
        if status != 2:
            problems.append("exit status %r, not 2" % status)
        said = lines_naming(out, [b"Ecriture impossible", b"Disque plein"])
        if sorted(said) != sorted(unchanged):
            problems.append("failures said for %s, older copies kept for %s"
                            % (sorted(said)[:5], sorted(unchanged)[:5]))
        if not unchanged or not renewed:
            problems.append("%d kept, %d copied: the disk did not fill part-way"
                            % (len(unchanged), len(renewed)))
        return problems
    finally:
        disk.close()


def interrupted_many(host, scratch, workers):
    """Ctrl-C while older copies of large files are refreshed: each file in
    flight is said and keeps its older copy, untouched."""
    rnd = random.Random(workers)
    base = os.path.join(scratch, "int-%s-%d" % (host.name, workers))
    source_dir = os.path.join(base, "SRC")
    dest_dir = os.path.join(base, "DST")
    sources = {"BIG%d.DAT" % i: (noise(rnd, (3 << 20) + i * 4099), T_SOURCE) for i in range(12)}
    older = {name: (noise(rnd, 5000), T_OLD) for name in sources}
    make_files(base, {}, host.owner)
    make_files(source_dir, sources, host.owner)
    make_files(dest_dir, older, host.owner)
    before = digest(source_dir)
    program = start(host, True, source_dir, dest_dir, workers, {"MIRVEL_PACED_SIGN": "1"})
    # Every worker with a file of its own at its first pause: the paced
    # program waits there up to 30 s.
    out = wait_for_held(program, min(workers, len(sources)), time.monotonic() + RUN_TIMEOUT)
    program.send_signal(signal.SIGINT)
    status, out, err = finish(program, out)
    problems, unchanged, renewed = invariant(sources, older, before, source_dir, dest_dir,
                                             False)
    want = KILLED_BY_SIGINT if host.name == "linux" else 2
    if status != want:
        problems.append("exit status %r, not %r" % (status, want))
    said = lines_naming(out, [b"Copie interrompue"])
    if not said or not set(said) <= unchanged:
        problems.append("cut short: %s; older copies kept: %s" % (said, sorted(unchanged)))
    if workers > 1 and len(said) < 2:
        problems.append("only %d file in flight with %d workers" % (len(said), workers))
    shutil.rmtree(base, ignore_errors=True)
    return problems


def interrupted_before_small(host, scratch, workers):
    """A stop during a large file with small files after it: the large one is
    said where its lines stand, before the lines of every later file that was
    complete; those are kept whole, no file begins after the stop, and every
    name holds a whole copy or nothing."""
    rnd = random.Random(40 + workers)
    base = os.path.join(scratch, "stop-%s-%d" % (host.name, workers))
    source_dir = os.path.join(base, "SRC")
    dest_dir = os.path.join(base, "DST")
    small = {"S%02d.TXT" % i: (noise(rnd, 200 + i), T_SOURCE) for i in range(40)}
    sources = {"A.DAT": (noise(rnd, 6 << 20), T_SOURCE), **small}
    make_files(base, {}, host.owner)
    make_files(source_dir, sources, host.owner)
    program = start(host, True, source_dir, dest_dir, workers, {"MIRVEL_PACED_SIGN": "1"})
    # The large file held at its first pause: the small ones never pause.
    out = wait_for_held(program, 1, time.monotonic() + RUN_TIMEOUT)
    program.send_signal(signal.SIGINT)
    status, out, err = finish(program, out)
    problems = []
    want = KILLED_BY_SIGINT if host.name == "linux" else 2
    if status != want:
        problems.append("exit status %r, not %r" % (status, want))
    cut = lines_naming(out, [b"Copie interrompue"])
    if cut != ["A.DAT"]:
        problems.append("cut short: %s, not A.DAT alone" % cut)
    said_at = out.find(b"Copie interrompue")
    listed = []
    for match in re.finditer(rb"\d+: (\S+) -> (\S+) {9}\n", out):
        name = re.split(rb"[\\/]", match.group(1))[-1].decode()
        listed.append(name)
        if match.start() < said_at:
            problems.append("%s listed before the interrupted file's line" % name)
    left = sorted(os.listdir(dest_dir)) if os.path.isdir(dest_dir) else []
    if "A.DAT" in left:
        problems.append("DST/A.DAT, cut short, is there")
    for name in left:
        with open(os.path.join(dest_dir, name), "rb") as f:
            if name in small and f.read() != small[name][0]:
                problems.append("DST/%s is not whole" % name)
    if sorted(set(left) - {"A.DAT"}) != sorted(listed):
        problems.append("copies %s, listed %s" % (left, listed))
    if workers == 1 and listed:
        problems.append("with one worker, files after the stop were copied: %s" % listed)
    shutil.rmtree(base, ignore_errors=True)
    return problems


def killed(host, dest_root, scratch, label):
    """SIGKILL in the middle of a large copy over an older one, and of one
    into a new name: each name holds its older copy or nothing; at most a
    hidden temporary is new."""
    rnd = random.Random(9)
    source_dir = os.path.join(scratch, "kill-src-" + label)
    dest_dir = os.path.join(dest_root, "DST")
    sources = {"NEW.DAT": (noise(rnd, 6 << 20), T_SOURCE),
               "OLD.DAT": (noise(rnd, 6 << 20), T_SOURCE)}
    older = {"OLD.DAT": (noise(rnd, 7000), T_OLD)}
    make_files(source_dir, sources, host.owner)
    make_files(dest_dir, older, host.owner)
    before = digest(source_dir)
    problems = []
    for workers in (1, 8):
        program = start(host, True, source_dir, dest_dir, workers, {"MIRVEL_PACED_SIGN": "1"})
        # Each file in flight held in its middle: one, or both with workers.
        wait_for_held(program, min(workers, len(sources)), time.monotonic() + RUN_TIMEOUT)
        program.send_signal(signal.SIGKILL)
        finish(program)
        found, unchanged, renewed = invariant(sources, older, before, source_dir, dest_dir,
                                              True)
        problems += ["%d workers: %s" % (workers, problem) for problem in found]
        if renewed:
            problems.append("%d workers: %s finished before the kill" % (workers, renewed))
    shutil.rmtree(source_dir, ignore_errors=True)
    return problems


def closed_streams(host, scratch, workers, closed):
    """3,000 files copied with standard output closed (and with `closed`
    standard input and error too), as a cron job or a service may start
    the program: no line reaches a copy, every copy is byte for byte its
    source."""
    base = os.path.join(scratch, "closed-%s-%d-%d" % (host.name, workers, len(closed)))
    source_dir = os.path.join(base, "SRC")
    dest_dir = os.path.join(base, "DST")
    sources = {"F%04d.TXT" % i: (b"file %d\n" % i * (i % 7 + 1), T_SOURCE) for i in range(3000)}
    make_files(base, {}, host.owner)
    make_files(source_dir, sources, host.owner)
    before = digest(source_dir)

    def close_streams():
        for fd in closed:
            os.close(fd)

    env = dict(os.environ, MIRVEL_JOBS=str(workers), LC_ALL="C.UTF-8")
    program = subprocess.Popen(host.command(False, source_dir, dest_dir), env=env,
                               preexec_fn=close_streams)
    try:
        status = program.wait(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
        status = None
    problems, unchanged, renewed = invariant(sources, {}, before, source_dir, dest_dir, False)
    if status != 0:
        problems.append("exit status %r, not 0" % status)
    if len(renewed) != len(sources):
        problems.append("%d of %d files copied whole" % (len(renewed), len(sources)))
    shutil.rmtree(base, ignore_errors=True)
    return problems[:10]


def read_only_mount(host, scratch, workers):
    """A destination remounted read-only: an existing older copy and a new
    file are both said as the read-only device they meet, with their
    source; the older copy stays."""
    base = os.path.join(scratch, "ro-%s-%d" % (host.name, workers))
    disk = Tmpfs(base, 8 << 20, host.owner)
    try:
        source_dir = os.path.join(scratch, "ro-src-%s-%d" % (host.name, workers))
        dest_dir = os.path.join(base, "DST")
        sources = {"OLD.TXT": (b"new bytes\n", T_SOURCE), "NEW.TXT": (b"new file\n", T_SOURCE)}
        older = {"OLD.TXT": (b"older copy\n", T_OLD)}
        make_files(source_dir, sources, host.owner)
        make_files(dest_dir, older, host.owner)
        tool("mount", "-o", "remount,ro", base)
        before = digest(source_dir)
        status, out, err = finish(start(host, False, source_dir, dest_dir, workers))
        problems, unchanged, renewed = invariant(sources, older, before, source_dir, dest_dir,
                                                 False)
        if status != 2:
            problems.append("exit status %r, not 2" % status)
        said = lines_naming(out, [b"Disque en lecture seule"])
        if sorted(said) != ["NEW.TXT", "OLD.TXT"]:
            problems.append("read-only device said for %s: %r" % (sorted(said), out[-300:]))
        shutil.rmtree(source_dir, ignore_errors=True)
        return problems
    finally:
        disk.close()


def modes_and_bytes(directory):
    return {name: (os.lstat(os.path.join(directory, name)).st_mode, data)
            for name, data in digest(directory).items()}


def killed_over_links(host, scratch, rounds=12):
    """SIGKILL again and again while /R refreshes read-only copies, one of
    them a hard link of a source, all of them in a snapshot made with
    cp -al: the sources and the snapshot keep their modes and bytes."""
    rnd = random.Random(33)
    base = os.path.join(scratch, "links-%s" % host.name)
    source_dir = os.path.join(base, "SRC")
    dest_dir = os.path.join(base, "DST")
    snapshot = os.path.join(base, "SNAP")
    sources = {"F%02d.DAT" % i: (noise(rnd, 300_000 + i * 977), T_SOURCE) for i in range(30)}
    older = {name: (noise(rnd, 5000), T_OLD) for name in sources}
    make_files(base, {}, host.owner)
    make_files(source_dir, sources, host.owner)
    make_files(dest_dir, older, host.owner)
    os.chmod(os.path.join(source_dir, "F01.DAT"), 0o444)
    os.remove(os.path.join(dest_dir, "F00.DAT"))
    os.link(os.path.join(source_dir, "F01.DAT"), os.path.join(dest_dir, "F00.DAT"))
    for name in older:
        os.chmod(os.path.join(dest_dir, name), 0o444)
    tool("cp", "-al", dest_dir, snapshot)
    sources_before = modes_and_bytes(source_dir)
    snapshot_before = modes_and_bytes(snapshot)
    problems = []
    for kill in range(rounds):
        env = dict(os.environ, MIRVEL_JOBS=str(rnd.choice([1, 8])), LC_ALL="C.UTF-8")
        program = subprocess.Popen(host.command(False, source_dir, dest_dir) + ["/R"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        time.sleep(rnd.uniform(0.0, 0.15))
        program.send_signal(signal.SIGKILL)
        program.wait()
        for label, directory, before in (("source", source_dir, sources_before),
                                         ("snapshot", snapshot, snapshot_before)):
            now = modes_and_bytes(directory)
            changed = sorted(name for name in before if now.get(name) != before[name])
            if changed:
                problems.append("kill %d: %s changed: %s (%s)" % (
                    kill, label, ", ".join(changed[:4]),
                    "; ".join("%o -> %o" % (before[name][0], now[name][0])
                              for name in changed[:4] if name in now)))
        if problems:
            break
    shutil.rmtree(base, ignore_errors=True)
    return problems


# --- the campaign --------------------------------------------------------------------------

FAULTS = ("kill", "interrupt", "small disk", "read error")


def random_size(rnd):
    return rnd.choice([0, 1, rnd.randint(2, 4096), rnd.randint(4097, 1 << 20),
                       rnd.randint(1 << 20, 3 << 20)])


def campaign_case(seed, host, scratch, shim):
    """One random tree, one random fault; the invariant's problems."""
    rnd = random.Random(seed)
    names = ["F%02d.DAT" % i for i in range(rnd.randint(1, 14))]
    sources = {name: (noise(rnd, random_size(rnd)), T_SOURCE - rnd.randint(0, 10**12))
               for name in names}
    older = {name: (noise(rnd, random_size(rnd)), T_OLD + rnd.randint(0, 10**9) * 2)
             for name in names if rnd.random() < 0.5}
    workers = rnd.choice([1, 8])
    fault = rnd.choice(FAULTS)
    new_bytes = sum(len(data) for data, _ in sources.values())
    old_bytes = sum(len(data) for data, _ in older.values())
    # A small disk holds the older copies and a part of the new ones.
    size = (old_bytes + int(new_bytes * rnd.uniform(0.1, 1.0)) + (256 << 10)
            if fault == "small disk" else (old_bytes + new_bytes) * 2 + (16 << 20))
    base = os.path.join(scratch, "case-%d" % seed)
    disk = Tmpfs(base, size, host.owner)
    env = {}
    try:
        source_dir = os.path.join(base, "SRC")
        dest_dir = os.path.join(base, "DST")
        # The sources live beside the destination only when there is room.
        if fault == "small disk":
            source_dir = os.path.join(scratch, "case-%d-src" % seed)
        make_files(source_dir, sources, host.owner)
        make_files(dest_dir, older, host.owner)
        before = digest(source_dir)
        victim, victim_at = None, 0
        if fault == "read error":
            victim = rnd.choice(names)
            victim_at = rnd.randint(0, len(sources[victim][0]))
            env = {"LD_PRELOAD": shim, "MIRVEL_EIO_PATH": os.path.join(source_dir, victim),
                   "MIRVEL_EIO_AT": str(victim_at)}
        program = start(host, False, source_dir, dest_dir, workers, env)
        if fault in ("kill", "interrupt"):
            time.sleep(rnd.uniform(0, 0.06))
            program.send_signal(signal.SIGKILL if fault == "kill" else signal.SIGINT)
        status, out, err = finish(program)
        problems, unchanged, renewed = invariant(sources, older, before, source_dir, dest_dir,
                                                 fault == "kill")
        allowed = {"kill": {-signal.SIGKILL, 0, 2}, "interrupt": {KILLED_BY_SIGINT, 0, 2},
                   "small disk": {0, 2}, "read error": {0, 2}}[fault]
        if status not in allowed:
            problems.append("exit status %r" % status)
        if status == 0 and fault != "kill" and unchanged - {n for n in names
                                                             if n not in older}:
            problems.append("status 0, yet %s kept older copies" % sorted(unchanged))
        # A source that fails before its end is never copied.
        if victim is not None and victim_at < len(sources[victim][0]):
            if status != 2 or victim not in unchanged:
                problems.append("%s fails to be read from byte %d, yet status %r, copied: %s"
                                % (victim, victim_at, status, victim in renewed))
        if err and fault != "kill":
            problems.append("stderr: %r" % err[:300])
        description = "%d files, %d older copies, %d workers, %s" % (
            len(names), len(older), workers, fault)
        return description, problems
    finally:
        disk.close()
        shutil.rmtree(os.path.join(scratch, "case-%d-src" % seed), ignore_errors=True)


def build_shim(scratch):
    source = os.path.join(scratch, "eio.c")
    shim = os.path.join(scratch, "eio.so")
    with open(source, "w") as f:
        f.write(EIO_SHIM)
    tool("gcc", "-shared", "-fPIC", "-O2", "-o", shim, source, "-ldl")
    os.chmod(shim, 0o755)
    return shim


# --- main -----------------------------------------------------------------------------------

def paced_beside(program, name):
    return os.path.join(os.path.dirname(os.path.abspath(program)), "tests", name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux", required=True)
    parser.add_argument("--win32")
    parser.add_argument("--user", help="the user WINE-COMMAND runs the Win32 program as")
    parser.add_argument("--campaign", type=int, default=CAMPAIGN_CASES,
                        help="random cases to run (default %d)" % CAMPAIGN_CASES)
    parser.add_argument("--seed", type=int, help="run this campaign case alone")
    parser.add_argument("-k", dest="only", default="", help="rows whose name contains this")
    parser.add_argument("wine", nargs=argparse.REMAINDER,
                        help="after --: the command that runs a Win32 program")
    options = parser.parse_args()
    wine = [word for word in options.wine if word != "--"]

    if os.geteuid() != 0:
        print("skip every row (mounting needs root)")
        print("0 passed, 0 failed")
        return 0
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    tally = Tally()
    report = tally.report
    scratch = tempfile.mkdtemp(prefix="mirvel-whole-", dir="/tmp")
    os.chmod(scratch, 0o755)
    linux = Host("linux", shutil.copy(options.linux, os.path.join(scratch, "mirvel")),
                 shutil.copy(paced_beside(options.linux, "mirvel_paced"),
                             os.path.join(scratch, "mirvel_paced")), None, (0, 0))
    hosts = [linux]
    if options.win32 and wine:
        entry = pwd.getpwnam(options.user) if options.user else pwd.getpwuid(os.getuid())
        hosts.append(Host("win32", os.path.abspath(options.win32),
                          os.path.join(os.path.dirname(os.path.abspath(options.win32)),
                                       "mirvel_paced.exe"), wine,
                          (entry.pw_uid, entry.pw_gid)))

    def row(name, action, *arguments):
        if options.only not in name or options.seed is not None:
            return
        try:
            report(name, action(*arguments))
        except (OSError, subprocess.SubprocessError) as error:
            report(name, ["could not run: %s" % error])

    try:
        for host in hosts:
            for workers in (1, 8):
                row("%s, %d workers: a disk that fills while older copies are overwritten"
                    % (host.name, workers), full_disk, host, scratch, workers)
                row("%s, %d workers: Ctrl-C while large older copies are refreshed"
                    % (host.name, workers), interrupted_many, host, scratch, workers)
                row("%s, %d workers: Ctrl-C in a large file with small ones after it"
                    % (host.name, workers), interrupted_before_small, host, scratch, workers)
                # Linux only: Wine says a read-only mount as access denied,
                # where Windows says a write-protected medium.
                if host.name == "linux":
                    row("%s, %d workers: a destination mounted read-only, existing and new "
                        "files" % (host.name, workers), read_only_mount, host, scratch, workers)
                # Linux only: Wine opens files of its own on the descriptors a
                # closed stream leaves, so the Win32 program it starts is no
                # Windows process without standard handles (the Win32 case is
                # a unit test).
                if host.name == "linux":
                    row("%s, %d workers: 3,000 files with standard output closed"
                        % (host.name, workers), closed_streams, host, scratch, workers, (1,))
                    row("%s, %d workers: 3,000 files with standard input, output and error "
                        "closed" % (host.name, workers), closed_streams, host, scratch, workers,
                        (0, 1, 2))
        # Linux only: on Windows attributes belong to the file, not to a name,
        # and where Windows refuses a move over a read-only file (one open
        # elsewhere too, here the very source) /R clears them until the move
        # is done, through every name of the file; a kill in between leaves
        # them cleared. Without a kill they are given back (faults.py).
        row("linux: SIGKILL again and again while /R replaces hard links and a snapshot's files",
            killed_over_links, linux, scratch)
        ext4 = None
        try:
            if options.seed is None and options.only in "linux: SIGKILL in the middle of a copy, ext4":
                ext4 = Ext4Image(scratch, 256 << 20, (0, 0))
                row("linux: SIGKILL in the middle of a copy, ext4", killed, linux, ext4.path,
                    scratch, "ext4")
        except (OSError, subprocess.SubprocessError) as error:
            report("linux: ext4 image", ["could not be used: %s" % error])
        finally:
            if ext4 is not None:
                ext4.close()
        if missing_tools("exfat"):
            print("skip linux: SIGKILL on exFAT (missing: %s)" % ", ".join(missing_tools("exfat")))
        elif options.seed is None and options.only in "linux: SIGKILL in the middle of a copy, exFAT":
            image = Image("exfat", 64 << 20, scratch, (0, 0))
            try:
                image.open()
                row("linux: SIGKILL in the middle of a copy, exFAT", killed, linux, image.mount,
                    scratch, "exfat")
            except (OSError, subprocess.SubprocessError) as error:
                report("linux: exFAT image", ["could not be used: %s" % error])
            finally:
                leftovers = image.close()
                if leftovers:
                    report("linux: exFAT image released", leftovers)

        if options.only in "campaign" or options.seed is not None:
            shim = build_shim(scratch)
            first = random.SystemRandom().randrange(1 << 31)
            seeds = ([options.seed] if options.seed is not None
                     else [first + i for i in range(options.campaign)])
            for seed in seeds:
                description, problems = campaign_case(seed, linux, scratch, shim)
                if problems:
                    problems.append("run again: whole.py --linux PROGRAM --seed %d" % seed)
                report("campaign seed %d: %s" % (seed, description), problems)
    except Interrupted as stop:
        report("interrupted", [str(stop)])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
