"""A backup run every day (/D): rows of several runs of the program over one
tree, with the sources or the copies changed between the runs.

Each row starts from a first copy that the program itself makes, then runs
it again with /D and checks the status, every byte of the output and every
file of the backup: its bytes, its time and, for a file /D leaves alone, its
change time, which any write, truncation, time or permission set would move.
run.py runs the rows on both hosts with each worker count.
"""

import os
import stat
import subprocess
import tempfile

from scenarios import (COMPARED, DIFFERENT_FILES, EXISTS, PERMISSION, T_OLD, T_SOURCE, copied,
                       local_ns, not_copied, problem, write_file)

COMPARE_NOTICE = b"/D sans effet avec /C: la comparaison lit tous les fichiers\n"
RUN_TIMEOUT = 120  # seconds
T_EARLIER = local_ns(2020, 6, 7, 8, 9, 11, 250_000_000)

# Walk order: the top directory's files by name, then SUB's.
SOURCES = {
    "A.TXT": (b"alpha\r\n", T_SOURCE),
    "B.TXT": (b"bravo", T_SOURCE),
    "C.TXT": (b"charlie", T_SOURCE),
    "D.TXT": (b"delta", T_OLD),
    "G.TXT": (b"golf", T_SOURCE),
    "SUB/E.TXT": (b"echo", T_SOURCE),
    "SUB/H.TXT": (b"x" * 100_000, T_SOURCE),
}


def program_path(path):
    return path.replace("/", "\\").encode()


def copy_lines(count, path):
    source = b"SRC\\" + program_path(path)
    return copied(count, source.rsplit(b"\\", 1)[1], source, b"DST\\" + program_path(path))


def backup(root):
    """Every file of DST: (bytes, mtime, change time, read-only)."""
    files = {}
    top = os.path.join(root, "DST")
    for directory, _, names in os.walk(top):
        for name in names:
            full = os.path.join(directory, name)
            info = os.lstat(full)
            with open(full, "rb") as f:
                data = f.read()
            files[os.path.relpath(full, top).replace(os.sep, "/")] = (
                data, info.st_mtime_ns, info.st_ctime_ns, not info.st_mode & stat.S_IWUSR)
    return files


def even_second(mtime_ns):
    seconds = mtime_ns // 1_000_000_000
    return (seconds - seconds % 2) * 1_000_000_000


def backup_problems(root, before, copied_paths):
    """The backup must hold a copy of every source: the files copied with
    the source's bytes and time, the others exactly as they were."""
    problems = []
    after = backup(root)
    sources = {}
    for directory, _, names in os.walk(os.path.join(root, "SRC")):
        for name in names:
            full = os.path.join(directory, name)
            relative = os.path.relpath(full, os.path.join(root, "SRC")).replace(os.sep, "/")
            with open(full, "rb") as f:
                sources[relative] = (f.read(), os.stat(full).st_mtime_ns)
    if sorted(after) != sorted(sources):
        problems.append("the backup holds %r, not %r" % (sorted(after), sorted(sources)))
    for path in sorted(set(after) & set(sources)):
        data, mtime_ns = after[path][:2]
        if data != sources[path][0] or mtime_ns != even_second(sources[path][1]):
            problems.append("%s: not a copy of its source" % path)
        if path not in copied_paths and before.get(path, (None,) * 3)[:3] != after[path][:3]:
            problems.append("%s: touched, though unchanged" % path)
    return problems


class Daily:
    """One row's directory and runs: `run` returns the problems of a run."""

    def __init__(self, host, command, work_root, env, output_form):
        self.root = tempfile.mkdtemp(prefix="daily-", dir=work_root)
        os.chmod(self.root, 0o755)
        self.command = command
        self.env = env
        self.output_form = output_form
        self.host = host
        for path, (data, mtime_ns) in SOURCES.items():
            write_file(os.path.join(self.root, "SRC", path), data, mtime_ns)
        self.outputs = []

    def run(self, options, expected_out, status=0):
        run = subprocess.run(self.command + ["SRC", "DST"] + options, cwd=self.root,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env,
                             timeout=RUN_TIMEOUT)
        self.outputs.append((run.returncode, run.stdout))
        problems = []
        if run.returncode != status:
            problems.append("%s: exit status %d, not %d" % (" ".join(options), run.returncode,
                                                           status))
        expected_out = self.output_form(expected_out)
        if run.stdout != expected_out:
            problems.append("%s: output\n      expected %r\n      got      %r"
                            % (" ".join(options), expected_out, run.stdout))
        if self.host == "linux" and run.stderr:
            problems.append("stderr not empty: %r" % run.stderr)
        return problems

    def first_copy(self):
        out = b"".join(copy_lines(count, path) for count, path in enumerate(SOURCES, 1))
        return self.run(["/S"], out)

    def source(self, path, data, mtime_ns):
        write_file(os.path.join(self.root, "SRC", path), data, mtime_ns)

    def destination(self, path):
        return os.path.join(self.root, "DST", path)


def unchanged(daily):
    """/D over the whole copy: nothing printed, nothing touched."""
    before = backup(daily.root)
    return (daily.run(["/S", "/D"], b"")
            + daily.run(["/S", "/E", "/d"], b"")
            + backup_problems(daily.root, before, set()))


def five_changes(daily):
    """Bytes and length, time alone, an older version, a new file, a copy
    gone: exactly those five, numbered in walk order."""
    before = backup(daily.root)
    daily.source("B.TXT", b"bravo, longer now", T_SOURCE)
    daily.source("C.TXT", b"charlie", T_EARLIER)
    daily.source("SUB/E.TXT", b"ECHO", T_OLD)
    daily.source("F.TXT", b"foxtrot", T_SOURCE)
    os.remove(daily.destination("G.TXT"))
    changed = ["B.TXT", "C.TXT", "F.TXT", "G.TXT", "SUB/E.TXT"]
    out = b"".join(copy_lines(count, path) for count, path in enumerate(changed, 1))
    return (daily.run(["/S", "/D"], out)
            + backup_problems(daily.root, before, set(changed))
            + daily.run(["/S", "/D"], b""))


def read_only_copy(daily):
    """A changed source over a read-only copy: refused without /R, copied
    with it; an unchanged read-only copy is left alone either way."""
    for path in ("A.TXT", "D.TXT"):
        os.chmod(daily.destination(path), 0o444)
    daily.source("A.TXT", b"alpha, changed", T_SOURCE)
    refused = (problem(PERMISSION, b"SRC\\A.TXT")
               + b"1: SRC\\A.TXT -> DST\\A.TXT" + b" " * 9 + b"\n")
    problems = daily.run(["/D"], b" " * 10 + b"A.TXT\r" + refused, 2)
    before = backup(daily.root)
    problems += daily.run(["/D", "/R"], copy_lines(1, "A.TXT"))
    problems += backup_problems(daily.root, before, {"A.TXT"})
    if not backup(daily.root)["D.TXT"][3]:
        problems.append("D.TXT: its read-only copy was rewritten")
    return problems


def compare_reads_all(daily):
    """/C reads every file, /D or not, and says that /D does nothing."""
    daily.source("B.TXT", b"BRAVO", T_SOURCE)
    out = (COMPARE_NOTICE + COMPARED + problem(DIFFERENT_FILES, b"SRC\\B.TXT")
           + COMPARED * (len(SOURCES) - 2))
    return daily.run(["/S", "/C", "/D"], out, 2)


def refused_lines(count, path):
    """A twin: its name line, the destination said, its numbered line."""
    source, target = b"SRC\\" + program_path(path), b"DST\\" + program_path(path)
    return not_copied(count, source.rsplit(b"\\", 1)[1], source, target, EXISTS, target)


def one_file_twice(daily, first, second):
    """/D runs over two names that are one file under Wine (which ignores
    case, and takes PAGE~DPA.HTM for page.html's short name) and two files
    on Linux, of one length and time: under Wine the second is refused on
    every run, also once it changed, and the first one's copy stays."""
    data = b"one length"
    daily.source(first, data, T_SOURCE)
    daily.source(second, data, T_SOURCE)
    one_file = daily.host == "win32"
    problems = daily.run(["/S", "/D"], copy_lines(1, first) + (
        refused_lines(2, second) if one_file else copy_lines(2, second)), 2 if one_file else 0)
    daily.source(second, b"changed, and longer", T_EARLIER)
    problems += daily.run(["/S", "/D"], refused_lines(1, second) if one_file
                          else copy_lines(1, second), 2 if one_file else 0)
    problems += daily.run(["/S", "/D"], refused_lines(1, second) if one_file else b"",
                          2 if one_file else 0)
    with open(daily.destination(first), "rb") as f:
        if f.read() != data:
            problems.append("%s: its copy was written over" % first)
    return problems


def case_twins(daily):
    return one_file_twice(daily, "TWIN.TXT", "twin.txt")


def short_name_alias(daily):
    return one_file_twice(daily, "page.html", "PAGE~DPA.HTM")


def twins_kept_by_z(daily):
    """/Z the run after a backup: every copy is kept, but a name that
    reaches the copy of another source (Wine) is a twin, and a failure."""
    daily.source("TWIN.TXT", b"upper", T_SOURCE)
    daily.source("twin.txt", b"lower", T_EARLIER)
    one_file = daily.host == "win32"
    paths = [path for path in SOURCES if "/" not in path] + ["TWIN.TXT", "twin.txt"] + [
        path for path in SOURCES if "/" in path]
    first = copy_lines(1, "TWIN.TXT") + (refused_lines(2, "twin.txt") if one_file
                                          else copy_lines(2, "twin.txt"))
    problems = daily.run(["/S", "/D"], first, 2 if one_file else 0)
    kept = b"".join(refused_lines(count, path) for count, path in enumerate(paths, 1))
    return problems + daily.run(["/S", "/Z"], kept, 2 if one_file else 0)


ROWS = [
    ("a /D run over an unchanged backup prints nothing and touches nothing", unchanged),
    ("/D copies exactly the five files changed, numbered 1 to 5", five_changes),
    ("/D over a read-only copy: /R copies the changed file", read_only_copy),
    ("/D with /C still reads every file", compare_reads_all),
    ("/D over twins of one length and time: the second refused on every run", case_twins),
    ("/D over a name and its short name: the second refused on every run", short_name_alias),
    ("/Z over twins on the run after a backup: a failure", twins_kept_by_z),
]
