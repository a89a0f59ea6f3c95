#!/usr/bin/env python3
"""Runs the end-to-end table (scenarios.py) against one program.

    run.py --host linux --program build/mirvel
    run.py --host win32 --program build-win32/MIRVEL.EXE [--wine wine]

Each row gets a fresh directory holding its fixture; the program runs there
with stdout to a pipe and stdin closed. Its status, every byte of its output
and the whole tree afterwards are checked. The last line is the count:
"N passed, N failed".
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from scenarios import SCENARIOS, CopyOf, Dir, File

RUN_TIMEOUT = 120  # seconds; a hung program fails its row instead of the suite
OPTION_WORD = re.compile(r"(/[^/])+")


# --- the Linux presentation of a row -------------------------------------------

def linux_argument(argument):
    """Option words stay as they are; paths take "/"."""
    if OPTION_WORD.fullmatch(argument):
        return argument
    return argument.replace("\\", "/")


def linux_output(win32_bytes):
    """Paths with "/", the DOS code page texts in UTF-8."""
    return win32_bytes.replace(b"\\", b"/").decode("cp850").encode("utf-8")


def host_form(scenario, host, root):
    """The row's arguments and expected output for `host`, run in `root`."""
    absolute = root.replace("/", "\\")
    if host == "win32":
        absolute = "Z:" + absolute
    args = [a.replace("{ABS}", absolute) for a in scenario.args]
    out = scenario.out.replace(b"{ABS}", absolute.encode())
    if host == "linux":
        if scenario.out_linux is not None:
            out = scenario.out_linux
        else:
            out = linux_output(out)
        return [linux_argument(a) for a in args], out
    return args, out


# --- trees ---------------------------------------------------------------------

def parents(path):
    parts = path.split("/")
    return ["/".join(parts[:i]) for i in range(1, len(parts))]


def make_tree(root, tree):
    readonly = []
    for path, entry in tree.items():
        full = os.path.join(root, path)
        if isinstance(entry, Dir):
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(entry.data)
        os.utime(full, ns=(entry.mtime_ns, entry.mtime_ns))
        if entry.readonly:
            readonly.append(full)
    for full in readonly:
        os.chmod(full, 0o444)


def snapshot(root):
    """Every path under root: ("dir",) or ("file", bytes, mtime_ns, read-only)."""
    found = {}
    for directory, dirs, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        for name in dirs:
            found[prefix + name] = ("dir",)
        for name in files:
            full = os.path.join(directory, name)
            info = os.lstat(full)
            with open(full, "rb") as f:
                data = f.read()
            found[prefix + name] = ("file", data, info.st_mtime_ns,
                                    not info.st_mode & stat.S_IWUSR)
    return found


def even_second(mtime_ns):
    seconds = mtime_ns // 1_000_000_000
    return (seconds - seconds % 2) * 1_000_000_000


def expected_snapshot(tree, changes):
    expected = {}

    def put(path, value):
        for parent in parents(path):
            expected[parent] = ("dir",)
        expected[path] = value

    def value_of(entry):
        if isinstance(entry, Dir):
            return ("dir",)
        if isinstance(entry, CopyOf):
            source = tree[entry.source]
            return ("file", source.data, even_second(source.mtime_ns), False)
        return ("file", entry.data, entry.mtime_ns, entry.readonly)

    for path, entry in tree.items():
        put(path, value_of(entry))
    for path, entry in changes.items():
        put(path, value_of(entry))
    return expected


def remove_tree(root):
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(directory, name)
            if not os.path.islink(full):
                os.chmod(full, os.lstat(full).st_mode | stat.S_IRWXU)
    shutil.rmtree(root)


# --- checking ------------------------------------------------------------------

def show_time(mtime_ns):
    seconds, fraction = divmod(mtime_ns, 1_000_000_000)
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(seconds)) + ".%09d" % fraction


def short(path):
    return path if len(path) <= 80 else path[:38] + "..." + path[-38:]


def describe(value):
    if value[0] == "dir":
        return "a directory"
    return "a file of %d bytes" % len(value[1])


def tree_problems(expected, got):
    problems = []
    for path in sorted(set(expected) | set(got)):
        want, have = expected.get(path), got.get(path)
        if want == have:
            continue
        if have is None:
            problems.append("missing %s: %s" % (short(path), describe(want)))
        elif want is None:
            problems.append("unexpected %s: %s" % (short(path), describe(have)))
        elif want[0] != have[0]:
            problems.append("%s: expected %s, got %s" % (short(path), describe(want),
                                                          describe(have)))
        else:
            if want[1] != have[1]:
                problems.append("%s: contents\n      expected %r\n      got      %r"
                                % (short(path), want[1], have[1]))
            if want[2] != have[2]:
                problems.append("%s: last-write time expected %s, got %s"
                                % (short(path), show_time(want[2]), show_time(have[2])))
            if want[3] != have[3]:
                problems.append("%s: expected %s, got %s" % (
                    short(path), "read-only" if want[3] else "writable",
                    "read-only" if have[3] else "writable"))
    return problems


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def check(scenario, host, out, status, stderr, expected_out, tree_after):
    """Every way the run differs from the row, as lines of text."""
    problems = []
    if status != scenario.status:
        problems.append("exit status expected %d, got %d" % (scenario.status, status))
    if out != expected_out:
        problems.append("stdout differs at byte %d\n      expected %r\n      got      %r"
                        % (first_difference(expected_out, out), expected_out, out))
    if host == "linux" and stderr:
        problems.append("stderr not empty: %r" % stderr)
    problems += tree_problems(expected_snapshot(scenario.tree, scenario.changes), tree_after)
    if problems and host == "win32" and stderr:
        problems.append("(stderr under Wine: %r)" % stderr[:2000])
    return problems


# --- running -------------------------------------------------------------------

def close_stdin():
    os.close(0)


def run_scenario(scenario, host, command, work_root, keep):
    root = tempfile.mkdtemp(prefix="row-", dir=work_root)
    try:
        make_tree(root, scenario.tree)
        args, expected_out = host_form(scenario, host, root)
        try:
            run = subprocess.run(command + args, cwd=root, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, preexec_fn=close_stdin,
                                 timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            return ["no end after %d s" % RUN_TIMEOUT]
        return check(scenario, host, run.stdout, run.returncode, run.stderr, expected_out,
                     snapshot(root))
    finally:
        if keep:
            print("    kept in " + root)
        else:
            remove_tree(root)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", choices=("linux", "win32"), required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", default="wine", help="Wine loader for the win32 host")
    parser.add_argument("-k", dest="only", default="", help="rows whose name contains this")
    parser.add_argument("--keep", action="store_true", help="keep each row's directory")
    options = parser.parse_args()

    program = os.path.abspath(options.program)
    command = [options.wine, program] if options.host == "win32" else [program]
    work_root = tempfile.mkdtemp(prefix="mirvel-e2e-")
    passed = failed = 0
    try:
        for scenario in SCENARIOS:
            if options.host not in scenario.hosts or options.only not in scenario.name:
                continue
            try:
                problems = run_scenario(scenario, options.host, command, work_root,
                                        options.keep)
            except OSError as error:
                problems = ["the row could not be run: %s" % error]
            if problems:
                failed += 1
                print("FAIL %s" % scenario.name)
                for line in problems:
                    print("    " + line)
            else:
                passed += 1
                print("ok   %s" % scenario.name)
            sys.stdout.flush()
    finally:
        if not options.keep:
            remove_tree(work_root)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
