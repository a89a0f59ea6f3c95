#!/usr/bin/env python3
"""Case twins among many files, copied onto an exFAT image by eight workers
and by one: the output and what the image holds must be the same. And two
runs into one destination at once, eight workers each: both end well and
every file is whole (in a plain directory, as any user).

    twins.py --program build/mirvel
    twins.py --win32 MIRVEL.EXE -- wine

With --win32 the Win32 program runs under the command after "--" in a
temporary directory: Wine takes A.TXT and a.txt for one file on any file
system, so its eight worker threads must come out as one does.

exFAT takes A.TXT and a.txt for one file, so two workers writing them at
once would race; the program never has both in flight. Runs as root: the
image is attached to a loop device and mounted through FUSE (exfat-fuse),
then unmounted and detached whatever happens. Where that cannot be done the
run is skipped with a message. The last line is the count: "N passed, N
failed".
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from scenarios import write_file

TOOL_TIMEOUT = 60
RUN_TIMEOUT = 300
IMAGE_BYTES = 64 << 20
T_SOURCE = 1_614_834_367_500_000_000  # an odd second with a fraction


def tool(*command, check=True):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=TOOL_TIMEOUT, check=check)


def why_not():
    """None, or why no exFAT image can be mounted here."""
    if os.geteuid() != 0:
        return "mounting an image needs root"
    missing = [name for name in ("losetup", "mkfs.exfat", "mount.exfat-fuse", "umount")
               if shutil.which(name) is None]
    if not os.path.exists("/dev/fuse"):
        missing.append("/dev/fuse")
    return "missing " + ", ".join(missing) if missing else None


class Stick:
    """An exFAT image mounted at `mount`; `close` undoes what was done."""

    def __init__(self, scratch):
        self.file = os.path.join(scratch, "exfat.img")
        self.mount = os.path.join(scratch, "stick")
        self.device = None
        self.mounted = False

    def open(self):
        os.makedirs(self.mount)
        with open(self.file, "wb") as f:
            f.truncate(IMAGE_BYTES)
        tool("mkfs.exfat", self.file)
        self.device = tool("losetup", "-f", "--show", self.file).stdout.decode().strip()
        tool("mount.exfat-fuse", self.device, self.mount)
        deadline = time.monotonic() + TOOL_TIMEOUT
        while not os.path.ismount(self.mount):
            if time.monotonic() > deadline:
                raise OSError("the image did not mount")
            time.sleep(0.05)
        self.mounted = True

    def close(self):
        if self.mounted:
            for command in (["umount", self.mount], ["umount", "-l", self.mount]):
                if tool(*command, check=False).returncode == 0:
                    break
        if self.device is not None:
            tool("losetup", "-d", self.device, check=False)


def make_sources(directory):
    """Many files, and among them twins of three kinds: names that differ
    in case only, in a subdirectory too, and one that differs in an
    accented letter's case."""
    files = {}
    for i in range(300):
        files["F%03d.DAT" % i] = os.urandom(i * 37 % 5000)
    for name in ("A.TXT", "a.txt", "Readme.Md", "README.MD", "readme.md"):
        files[name] = name.encode() * 50
    for i in range(40):
        files["SUB/S%02d.TXT" % i] = b"sub %d" % i
    files["SUB/TWIN.TXT"] = b"upper"
    files["SUB/twin.txt"] = b"lower"
    files["\u00c9T\u00c9.TXT"] = b"upper accented"
    files["\u00e9t\u00e9.txt"] = b"lower accented"
    for name, data in files.items():
        write_file(os.path.join(directory, name), data, T_SOURCE)


def contents(directory):
    """Every entry under `directory` as the stick lists it: name, bytes,
    last-write time."""
    found = {}
    for parent, dirs, files in os.walk(directory):
        for name in sorted(dirs + files):
            full = os.path.join(parent, name)
            relative = os.path.relpath(full, directory)
            if os.path.isdir(full):
                found[relative] = "dir"
            else:
                with open(full, "rb") as f:
                    found[relative] = (f.read(), os.stat(full).st_mtime_ns)
    return found


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


def run(command, source, destination, workers, extra=(), win32=False):
    env = dict(os.environ, MIRVEL_JOBS=str(workers))
    if win32:
        source, destination = wine_path(source), wine_path(destination)
    done = subprocess.run(command + [source, destination, "/S"] + list(extra),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, env=env, timeout=RUN_TIMEOUT)
    return done.returncode, done.stdout.replace(destination.encode(), b"{DST}"), done.stderr


def compare_runs(one, eight, problems, what):
    if eight[0] != one[0]:
        problems.append("%s: status %d with eight workers, %d with one"
                        % (what, eight[0], one[0]))
    if eight[1] != one[1]:
        problems.append("%s: the output differs\n      one   %r\n      eight %r"
                        % (what, one[1], eight[1]))


def held_apart(held):
    """The twins are one file where case is ignored: fewer names than sources."""
    return len(held) >= 300 + 5 + 1 + 40 + 2 + 2


def report(*checks):
    """Each check (name, problems) said, then the count; 1 when one failed."""
    failed = 0
    for name, problems in checks:
        if problems:
            failed += 1
            print("FAIL " + name)
            for line in problems:
                print("    " + line)
        else:
            print("ok   " + name)
    print("%d passed, %d failed" % (len(checks) - failed, failed))
    return 1 if failed else 0


def add_large_files(directory):
    """Files of several chunks, late in walk order: their progress lines show
    that a worker takes the chunks the walk's thread would have taken."""
    for i in range(3):
        write_file(os.path.join(directory, "Z%02d.BIN" % i),
                   os.urandom(1_500_000 + i * 333_333), T_SOURCE)


def two_runs_at_once(command, scratch, win32=False):
    """Two runs copy one tree into one new destination at the same time,
    eight workers each, three rounds: a name that the other run put there
    after one had looked is replaced, as asked. Both end with 0, and every
    file is whole. The problems found."""
    source = os.path.join(scratch, "MANY")
    files = {"F%03d.DAT" % i: os.urandom(1000 + i * 53 % 7000) for i in range(300)}
    for name, data in files.items():
        write_file(os.path.join(source, name), data, T_SOURCE)
    env = dict(os.environ, MIRVEL_JOBS="8")
    problems = []
    for round_number in range(1, 4):
        destination = os.path.join(scratch, "BOTH-%d" % round_number)
        paths = [wine_path(source), wine_path(destination)] if win32 else [source, destination]
        runs = [subprocess.Popen(command + paths, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
                for _ in range(2)]
        for number, run_process in enumerate(runs, 1):
            try:
                _, err = run_process.communicate(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                run_process.kill()
                problems.append("round %d, run %d: no end" % (round_number, number))
                continue
            if run_process.returncode != 0:
                problems.append("round %d, run %d: status %d"
                                % (round_number, number, run_process.returncode))
            if err and not win32:
                problems.append("round %d, run %d: stderr %r" % (round_number, number, err))
        held = contents(destination)
        if sorted(held) != sorted(files):
            problems.append("round %d: the destination holds %d names, not %d"
                            % (round_number, len(held), len(files)))
        broken = sorted(name for name, data in files.items()
                        if held.get(name, (None,))[0] != data)
        if broken:
            problems.append("round %d: not whole: %s" % (round_number, broken[:5]))
    return problems


def main_win32(program, runner):
    """Copies by one worker and by eight, with and without /V, then
    compares of both."""
    scratch = tempfile.mkdtemp(prefix="mirvel-twins-")
    problems = []
    try:
        source = os.path.join(scratch, "SRC")
        make_sources(source)
        add_large_files(source)
        command = runner + [program]
        for extra, suffix in (([], ""), (["/V"], "-V")):
            copies = {}
            for workers, name in ((1, "ONE"), (8, "EIGHT")):
                copies[workers] = run(command, source, os.path.join(scratch, name + suffix),
                                      workers, extra, win32=True)
            compare_runs(copies[1], copies[8], problems, " ".join(["copy"] + extra))
            if contents(os.path.join(scratch, "EIGHT" + suffix)) != contents(
                    os.path.join(scratch, "ONE" + suffix)):
                problems.append("the copies hold other files (%s)" % " ".join(extra))
        held_one = contents(os.path.join(scratch, "ONE"))
        if held_apart(held_one):
            problems.append("every twin kept apart: Wine did not fold the case?")
        compares = [run(command, source, os.path.join(scratch, "EIGHT"), workers, ["/C"],
                        win32=True) for workers in (1, 8)]
        compare_runs(compares[0], compares[1], problems, "compare")
        both = two_runs_at_once(command, scratch, win32=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return report(("case twins among many files under Wine: eight workers as one", problems),
                  ("two runs into one destination at once under Wine, three rounds", both))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program")
    parser.add_argument("--win32", help="the Win32 program, run by the command after --")
    parser.add_argument("runner", nargs="*", help="the command that runs the Win32 program")
    options = parser.parse_args()
    if options.win32:
        return main_win32(os.path.abspath(options.win32), options.runner)
    if not options.program:
        parser.error("--program or --win32 is needed")
    program = os.path.abspath(options.program)
    scratch = tempfile.mkdtemp(prefix="mirvel-twins-")
    try:
        both = ("two runs into one destination at once, three rounds",
                two_runs_at_once([program], scratch))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    reason = why_not()
    if reason is not None:
        print("skip case twins on exFAT (%s)" % reason)
        return report(both)
    scratch = tempfile.mkdtemp(prefix="mirvel-twins-")
    stick = Stick(scratch)
    problems = []
    try:
        source = os.path.join(scratch, "SRC")
        make_sources(source)
        try:
            stick.open()
        except (OSError, subprocess.SubprocessError) as error:
            print("skip case twins on exFAT (the image cannot be mounted: %s)" % error)
            return report(both)
        one = run([program], source, os.path.join(stick.mount, "ONE"), 1)
        eight = run([program], source, os.path.join(stick.mount, "EIGHT"), 8)
        if one[2] or eight[2]:
            problems.append("stderr not empty: %r %r" % (one[2], eight[2]))
        compare_runs(one, eight, problems, "copy")
        held_one = contents(os.path.join(stick.mount, "ONE"))
        held_eight = contents(os.path.join(stick.mount, "EIGHT"))
        if held_eight != held_one:
            problems.append("the stick holds other files: %s" % sorted(
                set(held_one.items()) ^ set(held_eight.items()), key=str)[:6])
        if held_apart(held_one):
            problems.append("the image kept every twin apart: not case-insensitive?")
    finally:
        stick.close()
        if os.path.ismount(stick.mount):
            problems.append("%s stayed mounted" % stick.mount)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    return report(both, ("case twins among many files on exFAT: eight workers as one", problems))


if __name__ == "__main__":
    sys.exit(main())
