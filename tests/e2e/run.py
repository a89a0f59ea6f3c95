#!/usr/bin/env python3
"""Runs the end-to-end table (scenarios.py) against one program.

    run.py --host linux --program build/mirvel [--jobs 1,8]
    run.py --host win32 --program build-win32/MIRVEL.EXE [--wine wine]

Each row gets a fresh directory holding its fixture; the program runs there
with stdout to a pipe and stdin closed. Its status, every byte of its output
and the whole tree afterwards are checked. Every row runs once for each
worker count (MIRVEL_JOBS, 1 and 8 unless --jobs says otherwise), and the
runs must agree byte for byte besides: more workers change nothing that
can be seen. The rows of real faults (limits.py, sources.py, access.py,
other_names.py, not_files.py, read_back.py, shared_tree.py, many_files.py
and interruptions.py, their kinds of row in fault_support.py) add what a
run may need around it: resource limits in the child, an unprivileged user,
variables of its environment, a program running from the fixture, an action
taken while the paced program (the program held between two chunks of a
file, built with the tests) is held in the middle of a copy, a tree shared
by several rows that no run may change, a signal sent in the middle of a
copy to the paced program, a medium of their own that loses writes (medium.py;
mounted, and taken down again whatever happens). The rows of names.py hold
names and paths that each host takes. On Linux the rows of storage.py
follow, on an XFS image of their own; then, on each host, the rows of
edges.py (a stop while nobody reads the output, a destination that fills,
the console's code page). The last line is the count:
"N passed, N failed".
"""

import argparse
import os
import re
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

from access import ACCESS
from edges import edge_rows
from daily import ROWS as DAILY_ROWS, Daily
from fault_support import ALL_STEPS, ONE_STEP, Gone
from interruptions import INTERRUPTIONS
from limits import LIMITS
from many_files import MANY_FILES
from medium import MediumUnavailable, lossy_medium, medium_missing
from names import NAMES
from not_files import NOT_FILES
from other_names import OTHER_NAMES
from read_back import READ_BACK
from scenarios import SCENARIOS, CopyOf, Dir, Scenario, name_line, write_file
from shared_tree import SHARED_ROWS, SHARED_TREE
from sources import SOURCES
from storage import XFS_ROWS, xfs_rows
from tree import ROWS as TREE_ROWS, Tree

# The tables of real faults, in the order they run.
FAULTS = LIMITS + SOURCES + ACCESS + OTHER_NAMES + NOT_FILES + READ_BACK + SHARED_ROWS + MANY_FILES

RUN_TIMEOUT = 120  # seconds; a hung program fails its row instead of the suite
STOP_TIMEOUT = 20  # seconds an interrupted program has to end
OPTION_WORD = re.compile(r"(/[^/])+")
NOBODY = 65534  # the unprivileged user of rows that must not run as root


# --- the Linux presentation of a row -------------------------------------------

def linux_argument(argument):
    """Option words stay as they are; paths take "/"."""
    if OPTION_WORD.fullmatch(argument):
        return argument
    return argument.replace("\\", "/")


def linux_output(win32_bytes):
    """Paths with "/", the DOS code page texts in UTF-8."""
    return win32_bytes.replace(b"\\", b"/").decode("cp850").encode("utf-8")


def program_form(host, path):
    """A host path as the row's arguments and output write it."""
    absolute = path.replace("/", "\\")
    return "Z:" + absolute if host == "win32" else absolute


def host_form(scenario, host, root, shared):
    """The row's arguments and expected output for `host`, run in `root`."""
    places = {"{ABS}": program_form(host, root), "{SHARED}": program_form(host, shared)}

    def placed(text):
        for mark, path in places.items():
            text = text.replace(mark, path) if isinstance(text, str) else text.replace(
                mark.encode(), path.encode())
        return text

    args = [placed(a) for a in scenario.args]
    out = placed(scenario.out)
    if host == "linux":
        if scenario.out_linux is not None:
            out = placed(scenario.out_linux)
        else:
            out = linux_output(out)
        if scenario.args_linux is not None:
            return [placed(a) for a in scenario.args_linux], out
        return [linux_argument(a) for a in args], out
    return args, out


# --- trees ---------------------------------------------------------------------

def parents(path):
    parts = path.split("/")
    return ["/".join(parts[:i]) for i in range(1, len(parts))]


def make_tree(root, tree):
    """Plain files and directories, then the entries that make themselves
    (fifos, links, permissions: fault_support.py), last whatever they finish."""
    readonly = []
    finish = []
    for path, entry in tree.items():
        full = os.path.join(root, path)
        if isinstance(entry, Dir):
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if hasattr(entry, "make"):
            entry.make(full)
            finish.append((entry, full))
            continue
        write_file(full, entry.data, entry.mtime_ns)
        if entry.readonly:
            readonly.append(full)
    for full in readonly:
        os.chmod(full, 0o444)
    for entry, full in reversed(finish):
        if hasattr(entry, "finish"):
            entry.finish(full)


def read_bytes(full, info):
    """A file's bytes, also when its owner (the runner) may only write it."""
    if info.st_mode & stat.S_IRUSR or os.geteuid() == 0:
        with open(full, "rb") as f:
            return f.read()
    os.chmod(full, info.st_mode | stat.S_IRUSR)
    try:
        with open(full, "rb") as f:
            return f.read()
    finally:
        os.chmod(full, stat.S_IMODE(info.st_mode))


def snapshot(root, with_ctime=False):
    """Every path under root: ("dir",), ("fifo",), ("socket",), ("device",),
    ("link", target) or
    ("file", bytes, mtime_ns, read-only), with the change time last when
    asked: any chmod or utime moves it, even one undone."""
    found = {}
    for directory, dirs, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        for name in dirs + files:
            full = os.path.join(directory, name)
            info = os.lstat(full)
            if name in dirs and os.geteuid() != 0 and (info.st_mode & 0o500) != 0o500:
                os.chmod(full, info.st_mode | 0o500)  # so that the walk goes in
            if stat.S_ISLNK(info.st_mode):
                value = ("link", os.readlink(full))
            elif stat.S_ISDIR(info.st_mode):
                value = ("dir",)
            elif stat.S_ISFIFO(info.st_mode):
                value = ("fifo",)
            elif stat.S_ISSOCK(info.st_mode):
                value = ("socket",)
            elif stat.S_ISCHR(info.st_mode) or stat.S_ISBLK(info.st_mode):
                value = ("device",)
            else:
                value = ("file", read_bytes(full, info), info.st_mtime_ns,
                         not info.st_mode & stat.S_IWUSR)
            if with_ctime:
                value += (info.st_ctime_ns,)
            found[prefix + name] = value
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
        if hasattr(entry, "value"):
            return entry.value(tree)
        if hasattr(entry, "matches"):
            return entry
        return ("file", entry.data, entry.mtime_ns, entry.readonly)

    for path, entry in tree.items():
        put(path, value_of(entry))
    for path, entry in changes.items():
        if isinstance(entry, Gone):
            for known in [p for p in expected if p == path or p.startswith(path + "/")]:
                del expected[known]
            continue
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
    if not isinstance(value, tuple):
        return str(value)
    if value[0] == "file":
        return "a file of %d bytes" % len(value[1])
    if value[0] == "link":
        return "a link to %s" % value[1]
    return {"dir": "a directory", "fifo": "a fifo", "socket": "a socket",
            "device": "a device"}.get(value[0], repr(value))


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
        elif hasattr(want, "matches"):
            if not want.matches(have):
                problems.append("%s: expected %s, got %s" % (short(path), want, describe(have)))
        elif want[0] != have[0] or want[0] == "link":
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


def steps_pattern(expected_out):
    """The row's output as a regex, when it holds progress placeholders."""
    if ONE_STEP not in expected_out and ALL_STEPS not in expected_out:
        return None
    step = rb"C?\d+\.\d%  \r"
    pattern = re.escape(expected_out)
    pattern = pattern.replace(re.escape(ONE_STEP), step)
    return pattern.replace(re.escape(ALL_STEPS), b"(?:%s)*C?100\\.0%%  \\r" % step)


def shell_status(returncode):
    """The status as a shell shows it: 128 and the signal for a program
    killed by one."""
    return 128 - returncode if returncode < 0 else returncode


def expected_status(scenario, host):
    if host == "win32" and getattr(scenario, "status_win32", None) is not None:
        return scenario.status_win32
    return scenario.status


def check(scenario, host, out, status, stderr, expected_out, tree_after):
    """Every way the run differs from the row, as lines of text."""
    problems = []
    want_status = expected_status(scenario, host)
    if shell_status(status) != want_status:
        problems.append("exit status expected %d, got %d" % (want_status, shell_status(status)))
    pattern = getattr(scenario, "out_pattern", None)
    if pattern is None:
        pattern = steps_pattern(expected_out)
    if pattern is not None:
        if not re.fullmatch(pattern, out, re.DOTALL):
            problems.append("stdout does not match\n      pattern  %r\n      got      %r"
                            % (pattern, out))
    elif out != expected_out:
        problems.append("stdout differs at byte %d\n      expected %r\n      got      %r"
                        % (first_difference(expected_out, out), expected_out, out))
    if host == "linux" and stderr:
        problems.append("stderr not empty: %r" % stderr)
    problems += tree_problems(expected_snapshot(scenario.tree, scenario.changes), tree_after)
    if problems and host == "win32" and stderr:
        problems.append("(stderr under Wine: %r)" % stderr[:2000])
    return problems


# --- running -------------------------------------------------------------------

def child_setup(limits, user):
    """What the child does before it becomes the program: no standard input,
    the signals that stop a run as a terminal leaves them (whatever this
    runner was started with), the row's resource limits (a file size limit
    must give a write error, not the signal), the row's user."""
    def setup():
        os.close(0)
        for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
            signal.signal(number, signal.SIG_DFL)
        if "RLIMIT_FSIZE" in limits:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        for name, value in limits.items():
            resource.setrlimit(getattr(resource, name), (value, value))
        if user is not None:
            os.setgroups([])
            os.setgid(user)
            os.setuid(user)
    return setup


def run_held(scenario, command, root, setup, env):
    """Runs the paced program held in the middle of its first file: once
    the name line of the row's file and a progress line after it are out,
    the program waits between two chunks of that file; the row's action
    happens then, at a known point of the copy whatever the timing, and the
    program goes on. Returns the run and the problems of the hold."""
    hold = scenario.hold
    release = root + ".go"
    env = dict(env, MIRVEL_PACED_HOLD=release)
    program = subprocess.Popen(command, cwd=root, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=setup, env=env)
    try:
        out, err, held = read_until_step(program, hold.name, time.monotonic() + RUN_TIMEOUT)
        problems = [] if held else ["the program never showed a progress line of %r" % hold.name]
        if held:
            hold.action(root)
        with open(release, "wb"):
            pass
        rest, more_err = program.communicate(timeout=RUN_TIMEOUT)
    finally:
        if program.poll() is None:
            program.kill()
            program.communicate()
        if os.path.exists(release):
            os.remove(release)
    return subprocess.CompletedProcess(command, program.returncode, out + rest,
                                       err + more_err), problems


class Skip(Exception):
    """The row cannot run here; the text says why."""


def read_until_step(program, name, deadline):
    """Reads the program's output until the name line of `name` and a
    progress line after it are out. Returns stdout, stderr, and whether
    they came before the program ended or the deadline passed."""
    streams = {program.stdout.fileno(): [], program.stderr.fileno(): []}
    out = streams[program.stdout.fileno()]
    open_streams = list(streams)
    while open_streams:
        left = deadline - time.monotonic()
        ready = select.select(open_streams, [], [], max(left, 0))[0] if left > 0 else []
        if not ready:
            break
        for fd in ready:
            piece = os.read(fd, 1 << 16)
            if piece:
                streams[fd].append(piece)
            else:
                open_streams.remove(fd)
        text = b"".join(out)
        at = text.find(name_line(name)) if name else 0
        if at >= 0 and b"%  \r" in text[at:]:
            return text, b"".join(streams[program.stderr.fileno()]), True
    return b"".join(out), b"".join(streams[program.stderr.fileno()]), False


def run_interrupted(scenario, host, command, root, setup, env):
    """Runs the paced program and sends the row's signal once the file to
    interrupt has shown its first progress line. Under Wine a SIGINT that
    does not become Ctrl-C skips the row."""
    stop = scenario.interrupt
    program = subprocess.Popen(command, cwd=root, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=setup, env=env)
    out, err, held = read_until_step(program, stop.name, time.monotonic() + RUN_TIMEOUT)
    problems = []
    if held:
        program.send_signal(stop.signal)
    else:
        problems.append("the program never showed a progress line of %r" % stop.name)
    try:
        rest, more_err = program.communicate(timeout=STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        program.kill()
        program.communicate()
        if host == "win32" and held:
            raise Skip("this Wine did not turn SIGINT into Ctrl-C for the program")
        return None, problems + ["no end %d s after the signal" % STOP_TIMEOUT]
    return subprocess.CompletedProcess(command, program.returncode, out + rest,
                                       err + more_err), problems


def run_then(scenario, host, command, root, shared, setup, env):
    """The row's second run, with the program itself; its problems."""
    then = scenario.then
    second = Scenario(scenario.name, then.args, then.out, then.status, scenario.tree,
                      {**scenario.changes, **then.changes}, scenario.hosts)
    args, expected_out = host_form(second, host, root, shared)
    run = subprocess.run(command + args, cwd=root, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, preexec_fn=setup, env=env, timeout=RUN_TIMEOUT)
    return ["then %s: %s" % (" ".join(then.args), problem)
            for problem in check(second, host, run.stdout, run.returncode, run.stderr,
                                 expected_out, snapshot(root))]


def observed(host, root, out, status, tree):
    """What a run showed, with the row's own directory taken out, so that
    runs in different directories compare."""
    for form in {program_form(host, root), root}:
        out = out.replace(form.encode(), b"{ABS}")
    return status, out, tree


def run_scenario(scenario, host, command, work_root, shared, keep, workers, paced=None):
    """The row's problems, and what the run showed (None when it did not
    run to its end). A row on a medium of its own runs in a directory
    there, and the medium goes with the row."""
    if not hasattr(scenario, "lose_writes"):
        return run_in(scenario, host, command, work_root, shared, keep, workers, paced, None)
    if keep:
        print("    (not kept: the medium goes with the row)")
    try:
        with lossy_medium(work_root) as medium:
            return run_in(scenario, host, command, medium.mount, shared, False, workers, paced,
                          medium)
    except MediumUnavailable as why:
        raise Skip("no medium that loses writes: %s" % why)


def run_in(scenario, host, command, work_root, shared, keep, workers, paced, medium):
    root = tempfile.mkdtemp(prefix="row-", dir=work_root)
    try:
        if hasattr(scenario, "build"):
            scenario = scenario.build(program_form(host, root))
        make_tree(root, scenario.tree)
        if medium is not None:
            medium.arm(scenario.lose_writes)
        user = None
        if getattr(scenario, "unprivileged", False) and os.geteuid() == 0:
            os.chmod(root, 0o755)
            for directory, dirs, files in os.walk(root):
                for name in [directory] + [os.path.join(directory, n) for n in dirs + files]:
                    os.lchown(name, NOBODY, NOBODY)
            user = NOBODY
        args, expected_out = host_form(scenario, host, root, shared)
        setup = child_setup(getattr(scenario, "limits", {}), user)
        # Under Wine the file names reach the program in the ANSI code page
        # that the locale selects: always the same one.
        env = dict(os.environ, MIRVEL_JOBS=str(workers))
        env.update(getattr(scenario, "env", None) or {})
        if host == "win32":
            env["LC_ALL"] = "C.UTF-8"
        problems = []
        try:
            if getattr(scenario, "hold", None) is not None:
                run, problems = run_held(scenario, paced + args, root, setup, env)
                if run is None:
                    return problems, None
            elif getattr(scenario, "interrupt", None) is not None:
                run, problems = run_interrupted(scenario, host, paced + args, root, setup, env)
                if run is None:
                    return problems, None
            else:
                run = subprocess.run(command + args, cwd=root, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=setup, env=env,
                                     timeout=RUN_TIMEOUT)
            tree = snapshot(root)
            problems += check(scenario, host, run.stdout, run.returncode, run.stderr,
                              expected_out, tree)
            seen = observed(host, root, run.stdout, run.returncode, tree)
            if getattr(scenario, "then", None) is not None and not problems:
                problems += run_then(scenario, host, command, root, shared, setup, env)
                seen = None
        except subprocess.TimeoutExpired:
            return problems + ["no end after %d s" % RUN_TIMEOUT], None
        return problems, seen
    finally:
        for entry in getattr(scenario, "tree", {}).values():
            if hasattr(entry, "stop"):
                entry.stop()
        if keep:
            print("    kept in " + root)
        else:
            remove_tree(root)


def runnable(scenario, host, paced):
    """None, or why this row cannot run here."""
    if getattr(scenario, "unprivileged", False) and host == "win32" and os.geteuid() == 0:
        return "Wine as root opens what its user may not: run as an unprivileged user"
    held = getattr(scenario, "interrupt", None) or getattr(scenario, "hold", None)
    if held is not None and paced is None:
        return "no paced program: give --paced, or build the tests"
    if getattr(scenario, "needs_root", False) and os.geteuid() != 0:
        return "making a device node needs root"
    zone = (getattr(scenario, "env", None) or {}).get("TZ")
    if zone and not os.path.exists(os.path.join("/usr/share/zoneinfo", zone)):
        return "no zone file for %s: install tzdata" % zone
    if hasattr(scenario, "lose_writes"):
        missing = medium_missing()
        if missing is not None:
            return "no medium that loses writes can be made here: " + missing
    return None


def paced_program(options):
    """The paced program given, or the one the tests build next to the
    program; None when there is none."""
    if options.paced:
        return os.path.abspath(options.paced)
    name = "mirvel_paced.exe" if options.host == "win32" else "mirvel_paced"
    built = os.path.join(os.path.dirname(os.path.abspath(options.program)), "tests", name)
    return built if os.path.exists(built) else None



def run_rows_with_each_count(rows, host, counts, only, report, do_row):
    """Rows that each run with every worker count, which must all print the
    same. `do_row(row, env)` runs one and gives its problems (a string:
    why it cannot run here) and what it printed."""
    for name, row in rows:
        if only not in name:
            continue
        seen = {}
        for workers in counts:
            env = dict(os.environ, MIRVEL_JOBS=str(workers))
            if host == "win32":
                env["LC_ALL"] = "C.UTF-8"
            problems, seen[workers] = do_row(row, env)
            if isinstance(problems, str):
                print("skip %s (%s)" % (name, problems))
                break
            report("%s [%d worker%s]" % (name, workers, "s" if workers > 1 else ""), problems)
        if len(seen) > 1 and any(seen[w] != seen[counts[0]] for w in counts[1:]):
            report(name + ": the same with every worker count",
                   ["%d and %d workers differ" % (counts[0], w) for w in counts[1:]
                    if seen[w] != seen[counts[0]]])


def run_daily_rows(host, command, work_root, counts, only, report):
    """The rows of daily.py: each begins with a first copy."""
    output_form = linux_output if host == "linux" else (lambda out: out)

    def do_row(row, env):
        daily = Daily(host, command, work_root, env, output_form)
        try:
            problems = daily.first_copy()
            if not problems:
                problems = row(daily)
        except (OSError, subprocess.SubprocessError) as error:
            problems = ["the row could not be run: %s" % error]
        finally:
            remove_tree(daily.root)
        return problems, daily.outputs

    run_rows_with_each_count(DAILY_ROWS, host, counts, only, report, do_row)


def run_tree_rows(host, command, work_root, counts, only, report):
    """The rows of tree.py. A row that cannot run here gives its reason."""
    output_form = linux_output if host == "linux" else (lambda out: out)

    def do_row(row, env):
        tree = Tree(host, command, work_root, env, output_form)
        try:
            problems = row(tree)
        except (OSError, subprocess.SubprocessError) as error:
            problems = ["the row could not be run: %s" % error]
        finally:
            # Deeper than a path may be: removed through descriptors.
            shutil.rmtree(tree.root, ignore_errors=True)
        return problems, tree.outputs

    run_rows_with_each_count(TREE_ROWS, host, counts, only, report, do_row)


class Tally:
    """The rows' verdicts, each printed as it comes, and their count at the end."""

    def __init__(self):
        self.passed = self.failed = 0

    def report(self, name, problems):
        if problems:
            self.failed += 1
            print("FAIL %s" % name)
            for line in problems:
                print("    " + line)
        else:
            self.passed += 1
            print("ok   %s" % name)
        sys.stdout.flush()

    def finish(self):
        """Prints the count; the exit status of the run."""
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 1 if self.failed else 0

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", choices=("linux", "win32"), required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", default="wine", help="Wine loader for the win32 host")
    parser.add_argument("--paced", help="the paced program (default: tests/ beside --program)")
    parser.add_argument("-k", dest="only", default="", help="rows whose name contains this")
    parser.add_argument("--keep", action="store_true", help="keep each row's directory")
    parser.add_argument("--jobs", default="1,8",
                        help="the worker counts (MIRVEL_JOBS) to run each row with, "
                        "comma-separated (default 1,8)")
    options = parser.parse_args()
    counts = [int(count) for count in options.jobs.split(",")]

    # A stopped run still takes down what it mounted: the finally clauses
    # must run.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit("stopped"))
    program = os.path.abspath(options.program)
    paced = paced_program(options)
    work_root = tempfile.mkdtemp(prefix="mirvel-e2e-")
    os.chmod(work_root, 0o755)  # rows run as an unprivileged user reach their directory
    if options.host == "linux" and os.geteuid() == 0:
        # ... and the program, wherever the build lies.
        program = shutil.copy(program, os.path.join(work_root, "mirvel"))
        if paced is not None:
            paced = shutil.copy(paced, os.path.join(work_root, "mirvel_paced"))
    prefix = [options.wine] if options.host == "win32" else []
    command = prefix + [program]
    paced_command = None if paced is None else prefix + [paced]
    # The tree that several rows read and none may change, by a single byte,
    # time or permission, until the last row has run.
    shared = os.path.join(work_root, "shared")
    make_tree(shared, SHARED_TREE)
    shared_before = snapshot(shared, with_ctime=True)
    tally = Tally()
    report = tally.report

    try:
        for scenario in SCENARIOS + FAULTS + NAMES + INTERRUPTIONS:
            if options.host not in scenario.hosts or options.only not in scenario.name:
                continue
            reason = runnable(scenario, options.host, paced)
            if reason is not None:
                print("skip %s (%s)" % (scenario.name, reason))
                continue
            one_worker = getattr(scenario, "one_worker", None)
            if one_worker is not None and len(counts) > 1:
                print("     %s: once, with one worker (%s)" % (scenario.name, one_worker))
            seen = {}
            for workers in [1] if one_worker is not None else counts:
                name = scenario.name
                if len(counts) > 1 or workers != 1:
                    name += " [%d worker%s]" % (workers, "s" if workers > 1 else "")
                try:
                    problems, seen[workers] = run_scenario(
                        scenario, options.host, command, work_root, shared, options.keep,
                        workers, paced_command)
                except Skip as why:
                    print("skip %s (%s)" % (name, why))
                    continue
                except (OSError, RuntimeError, subprocess.SubprocessError) as error:
                    problems = ["the row could not be run: %s" % error]
                report(name, problems)
            shown = [workers for workers in seen if seen[workers] is not None]
            if len(shown) > 1 and any(seen[w] != seen[shown[0]] for w in shown[1:]):
                report(scenario.name + ": the same with every worker count",
                       ["%d and %d workers differ" % (shown[0], w) for w in shown[1:]
                        if seen[w] != seen[shown[0]]])
        run_daily_rows(options.host, command, work_root, counts, options.only, report)
        run_tree_rows(options.host, command, work_root, counts, options.only, report)
        if options.host == "linux" and any(options.only in name for name, _ in XFS_ROWS):
            for name, outcome in xfs_rows(command, work_root, linux_output):
                if options.only not in name:
                    continue
                if isinstance(outcome, str):
                    print("skip %s (%s)" % (name, outcome))
                else:
                    report(name, outcome)
        for name, outcome in edge_rows(options.host, command, work_root, options.only):
            if isinstance(outcome, str):
                print("skip %s (%s)" % (name, outcome))
            else:
                report(name, outcome)
        shared_after = snapshot(shared, with_ctime=True)
        report("the shared source tree is unchanged after every row",
               ["%s changed: %r, now %r" % (path, shared_before.get(path), shared_after.get(path))
                for path in sorted(set(shared_before) | set(shared_after))
                if shared_before.get(path) != shared_after.get(path)])
    finally:
        if not options.keep:
            remove_tree(work_root)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
