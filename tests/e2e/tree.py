"""The whole tree (/T): rows of one or more runs over a tree of several
levels, built by the row itself (links, bind mounts, deep chains).

Each row gets a fresh directory holding SRC, runs the program there with
stdout to a pipe, and checks the status, the output (byte for byte on
Linux; on Win32, where the search delivers names in the file system's
order, the same lines in any order with the numbers 1, 2, 3 in turn), and
the copy: every directory, and every file with its source's bytes and time.
run.py runs the rows on both hosts with each worker count, which must print
the same.
"""

import os
import pty
import random
import re
import select
import shutil
import subprocess
import tempfile
import time

from scenarios import (COMPARED, CYCLIC_COPY, DIFFERENT_FILES, EXISTS, PATH_TOO_LONG, T_OLD,
                       T_SOURCE, copied, name_line, numbered, problem, progress_lines,
                       CHUNK_LINUX, write_file)

RUN_TIMEOUT = 300  # seconds; a walk that loops fails its row instead of the suite
NUMBERED = re.compile(rb"^(\s*\S*\r(?:C?[\d.]+%  \r)*)(\d+): ", re.M)


def even_second(mtime_ns):
    seconds = mtime_ns // 1_000_000_000
    return (seconds - seconds % 2) * 1_000_000_000


def program_path(path):
    return path.replace("/", "\\").encode()


def copy_lines(count, path, data, verified=False):
    """The lines of the copy of SRC/path, the count-th file copied; with
    /V its read-back compare's progress follows the copy's."""
    source = b"SRC\\" + program_path(path)
    progress = progress_lines(len(data), CHUNK_LINUX) if data else b""
    if verified and data:
        progress += progress_lines(len(data), CHUNK_LINUX, b"C")
    return copied(count, source.rsplit(b"\\", 1)[1], source, b"DST\\" + program_path(path),
                  progress)


def copies_of(paths, files, verified=False):
    return b"".join(copy_lines(count, path, files[path], verified) for count, path in
                    enumerate(paths, 1))


def entries(top):
    """Every directory and file below `top`, links followed but not into
    a directory that leads back up: {path: ("dir",) or ("file", bytes,
    mtime)}."""
    found = {}
    seen = set()

    def walk(directory, relative, above):
        info = os.stat(directory)
        key = (info.st_dev, info.st_ino)
        if key in above:
            return
        with os.scandir(directory) as listing:
            names = sorted(entry.name for entry in listing)
        for name in names:
            full = os.path.join(directory, name)
            path = relative + name
            if os.path.isdir(full):
                inner = os.stat(full)
                if (inner.st_dev, inner.st_ino) in above | {key}:
                    continue
                found[path] = ("dir",)
                walk(full, path + "/", above | {key})
            elif os.path.isfile(full):
                with open(full, "rb") as f:
                    found[path] = ("file", f.read(), os.stat(full).st_mtime_ns)
        seen.add(key)

    walk(top, "", frozenset())
    return found


class Tree:
    """One row's directory and runs; `run` returns the problems of a run."""

    def __init__(self, host, command, work_root, env, output_form):
        self.root = tempfile.mkdtemp(prefix="tree-", dir=work_root)
        os.chmod(self.root, 0o755)
        self.host = host
        self.command = command
        self.env = env
        self.output_form = output_form
        self.outputs = []
        self.files = {}

    def source(self, path, data, mtime_ns=T_SOURCE):
        self.files[path] = data
        write_file(os.path.join(self.root, "SRC", path), data, mtime_ns)

    def directory(self, path):
        os.makedirs(os.path.join(self.root, "SRC", path), exist_ok=True)

    def link(self, path, target):
        os.symlink(target, os.path.join(self.root, "SRC", path))

    def args(self, words):
        if self.host == "linux":
            return [w if w.startswith("/") or w.startswith("-") else w.replace("\\", "/")
                    for w in words]
        return words

    def run(self, words, expected_out, status=0, in_order=True):
        """Runs the program; `expected_out` None checks nothing of the output."""
        run = subprocess.run(self.command + self.args(words), cwd=self.root,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env,
                             timeout=RUN_TIMEOUT)
        self.outputs.append((run.returncode, run.stdout))
        self.last_out = run.stdout
        shown = " ".join(words)
        problems = []
        if run.returncode != status:
            problems.append("%s: exit status %d, not %d" % (shown, run.returncode, status))
        if expected_out is not None:
            expected_out = self.output_form(expected_out)
            same = (run.stdout == expected_out if in_order or self.host == "linux"
                    else same_lines_in_any_order(expected_out, run.stdout))
            if not same:
                problems.append("%s: output\n      expected %r\n      got      %r"
                                % (shown, expected_out, run.stdout))
        if self.host == "linux" and run.stderr:
            problems.append("stderr not empty: %r" % run.stderr[:2000])
        return problems

    def copy_problems(self, source="SRC", copy="DST", skip=()):
        """The copy must hold every directory and file of the source, links
        followed, each file with its source's bytes and its time rounded
        down to an even second."""
        want = entries(os.path.join(self.root, source))
        have = entries(os.path.join(self.root, copy))
        problems = []
        for path in sorted(set(want) | set(have)):
            if any(path == s or path.startswith(s + "/") for s in skip):
                continue
            w, h = want.get(path), have.get(path)
            if w is None or h is None:
                problems.append("%s: %s" % (path, "missing in the copy" if h is None
                                            else "in the copy, not in the source"))
            elif w[0] != h[0] or (w[0] == "file" and (w[1] != h[1] or
                                                       even_second(w[2]) != h[2])):
                problems.append("%s: not a copy of its source" % path)
        return problems[:20]


def same_lines_in_any_order(expected, got):
    """The same lines, whatever their order, and the numbers of the
    numbered lines 1, 2, 3 in the order they came."""
    def pieces(out):
        numbers = [int(n) for n in re.findall(rb"\r(\d+): ", out)]
        return numbers, sorted(re.split(rb"[\r\n]", re.sub(rb"\r\d+: ", b"\r#: ", out)))
    got_numbers, got_lines = pieces(got)
    return got_numbers == list(range(1, len(got_numbers) + 1)) and got_lines == pieces(expected)[1]


# --- the trees -----------------------------------------------------------------

# Files at every depth from 0 to 4 and an empty directory, in walk order:
# a directory's files, then each subdirectory in turn.
DEPTHS = [
    "A.TXT", "B.DAT",
    "ONE/C.TXT",
    "ONE/TWO/D.DAT", "ONE/TWO/E.TXT",
    "ONE/TWO/THREE/FOUR/F.TXT",
    "ONE/Z.TXT",
]
DEPTHS_ORDER = ["A.TXT", "B.DAT", "ONE/C.TXT", "ONE/Z.TXT", "ONE/TWO/D.DAT", "ONE/TWO/E.TXT",
                "ONE/TWO/THREE/FOUR/F.TXT"]


def depths_tree(tree):
    for i, path in enumerate(DEPTHS):
        tree.source(path, (b"%s\r\n" % path.encode()) * (i + 1), T_OLD if i % 2 else T_SOURCE)
    tree.directory("ONE/TWO/EMPTY")
    tree.directory("ONE/TWO/THREE/HOLLOW")


def every_depth(tree):
    """/T: every level, in order, every directory made, empty ones too;
    -t and /S /T are /T."""
    depths_tree(tree)
    out = copies_of(DEPTHS_ORDER, tree.files)
    problems = tree.run(["SRC", "DST", "/T"], out, in_order=False) + tree.copy_problems()
    for i, option in enumerate([["/S", "/T"], ["-t"]] if tree.host == "linux" else [["/S", "/T"]]):
        shutil.rmtree(os.path.join(tree.root, "DST"))
        problems += tree.run(["SRC", "DST"] + option, out, in_order=False) + tree.copy_problems()
    for empty in ("ONE/TWO/EMPTY", "ONE/TWO/THREE/HOLLOW"):
        if not os.path.isdir(os.path.join(tree.root, "DST", empty)):
            problems.append("DST/%s: the empty directory was not made" % empty)
    return problems


def pattern_at_top(tree):
    """A pattern filters the top directory only: every file below is taken."""
    depths_tree(tree)
    taken = [p for p in DEPTHS_ORDER if "/" in p or p.endswith(".TXT")]
    problems = tree.run(["SRC\\*.TXT", "DST", "/T"], copies_of(taken, tree.files), in_order=False)
    return problems + tree.copy_problems(skip=["B.DAT"])


def loop_problems(tree, links, out_lines):
    """The run ends, each real file copied once, a Copie cyclique line for
    each link that leads back up, status 2."""
    problems = tree.run(["SRC", "DST", "/T"], None, status=2)
    out = tree.last_out
    for link in links:
        line = tree.output_form(problem(CYCLIC_COPY, b"SRC\\" + program_path(link)))
        if out.count(line) != 1:
            problems.append("no line %r in %r" % (line, out))
    numbered = len(re.findall(rb"\d+: SRC", out))
    if numbered != out_lines:
        problems.append("%d files copied, not %d" % (numbered, out_lines))
    return problems + tree.copy_problems()


def links_back_up(tree):
    """A link to an ancestor and a link to itself are not entered."""
    depths_tree(tree)
    links = ["ONE/TWO/UP"]
    tree.link("ONE/TWO/UP", "../..")
    if tree.host == "linux":
        tree.link("ONE/SELF", ".")
        links.append("ONE/SELF")
    return loop_problems(tree, links, len(DEPTHS))


def bind_mount_inside(tree):
    """The source bound inside itself (Linux, root)."""
    if tree.host != "linux" or os.geteuid() != 0:
        return "a bind mount needs root on Linux"
    depths_tree(tree)
    inside = os.path.join(tree.root, "SRC", "ONE", "MOUNT")
    os.mkdir(inside)
    if subprocess.run(["mount", "--bind", os.path.join(tree.root, "SRC"), inside],
                      stderr=subprocess.DEVNULL).returncode != 0:
        return "mount --bind failed here"
    try:
        return loop_problems(tree, ["ONE/MOUNT"], len(DEPTHS))
    finally:
        subprocess.run(["umount", "-l", inside])


def sibling_link(tree):
    """A link to a directory that is no ancestor is walked as that
    directory: its files are copied twice, status 0."""
    depths_tree(tree)
    tree.link("SIDE", "ONE/TWO")
    problems = tree.run(["SRC", "DST", "/T"], None)
    numbered = len(re.findall(rb"\d+: SRC", tree.last_out))
    if numbered != len(DEPTHS) + 3:
        problems.append("%d files copied, not %d" % (numbered, len(DEPTHS) + 3))
    return problems + tree.copy_problems()


def three_hundred_levels(tree):
    """300 levels: every one made, the files at the bottom and on the way."""
    chain = "/".join(["L"] * 300)
    tree.source(chain + "/BOTTOM.TXT", b"bottom")
    tree.source("L/" * 150 + "MIDDLE.TXT", b"middle")
    return tree.run(["SRC", "DST", "/T"], None) + tree.copy_problems()


def past_the_path_limit(tree):
    """Linux: paths past 4,096 bytes are said as too long and skipped,
    status 2; everything shorter is copied."""
    if tree.host != "linux":
        return "Linux paths only"
    name = "N" * 200
    os.mkdir(os.path.join(tree.root, "SRC"))
    fd = os.open(os.path.join(tree.root, "SRC"), os.O_RDONLY)
    try:
        for depth in range(1, 26):  # 25 levels of 201 bytes: some 5,000 bytes
            with open(os.open("F.TXT", os.O_WRONLY | os.O_CREAT, dir_fd=fd), "wb") as f:
                f.write(b"level %d" % depth)
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
    finally:
        os.close(fd)
    problems = tree.run(["SRC", "DST", "/T"], None, status=2)
    out = tree.last_out
    too_long = tree.output_form(PATH_TOO_LONG + b": ")
    if out.count(too_long) < 1:
        problems.append("no %r line in %r" % (too_long, out[-500:]))
    numbered = len(re.findall(rb"\d+: SRC", out))
    # SRC/, 20 names of 200 bytes and their slashes, F.TXT: 4,029 bytes.
    if numbered != 21:
        problems.append("%d files copied, not 21" % numbered)
    return problems


def destination_inside(tree):
    """The destination inside the source, two levels down: refused before
    anything is written."""
    depths_tree(tree)
    target = "SRC\\ONE\\TWO\\DST"
    problems = tree.run(["SRC", target, "/T"], problem(CYCLIC_COPY, target.encode()), status=2)
    if os.path.exists(os.path.join(tree.root, "SRC", "ONE", "TWO", "DST")):
        problems.append("the destination inside the source was made")
    return problems


def random_tree(tree):
    """A random tree of depth 6 (the same for every worker count): the
    copy holds every directory and file; run.py compares the outputs."""
    rng = random.Random(37)
    directories = [""]
    for _ in range(60):
        parent = rng.choice(directories)
        if parent.count("/") < 6:
            child = parent + "D%02d/" % rng.randrange(100)
            directories.append(child)
            tree.directory(child)
    for i in range(150):
        size = rng.choice([0, 1, 100, 4096, 20000, 700_000])
        tree.source(rng.choice(directories) + "F%03d.BIN" % i, rng.randbytes(size))
    return tree.run(["SRC", "DST", "/T"], None) + tree.copy_problems()


DEEP_FILE = "ONE/TWO/THREE/FOUR/F.TXT"


def daily_tree(tree):
    """/T /D twice prints nothing; after one deep file changed, exactly that
    file is copied."""
    depths_tree(tree)
    problems = tree.run(["SRC", "DST", "/T"], None)
    problems += tree.run(["SRC", "DST", "/T", "/D"], b"")
    problems += tree.run(["SRC", "DST", "/T", "/D"], b"")
    tree.source(DEEP_FILE, b"changed, deep down", T_SOURCE)
    problems += tree.run(["SRC", "DST", "/T", "/D"], copies_of([DEEP_FILE], tree.files))
    return problems + tree.copy_problems()


def compare_tree(tree):
    """/T /C finds the one deep difference."""
    depths_tree(tree)
    problems = tree.run(["SRC", "DST", "/T"], None)
    with open(os.path.join(tree.root, "DST", DEEP_FILE), "r+b") as f:
        f.write(b"X")
    os.utime(os.path.join(tree.root, "DST", DEEP_FILE), ns=(T_SOURCE, T_SOURCE))
    out = b""
    for path in DEPTHS_ORDER:
        # The difference is met in the file's one chunk, before its progress.
        out += (problem(DIFFERENT_FILES, b"SRC\\" + program_path(path)) if path == DEEP_FILE
                else COMPARED)
    return problems + tree.run(["SRC", "DST", "/T", "/C"], out, status=2, in_order=False)


def verify_and_keep(tree):
    """/T /V copies and reads back every level; /T /Z then keeps every file
    there, each said, status 0; /T /R copies over a read-only deep copy."""
    depths_tree(tree)
    problems = tree.run(["SRC", "DST", "/T", "/V"], copies_of(DEPTHS_ORDER, tree.files, True),
                        in_order=False) + tree.copy_problems()
    kept = b""
    for count, path in enumerate(DEPTHS_ORDER, 1):
        source, target = b"SRC\\" + program_path(path), b"DST\\" + program_path(path)
        kept += (name_line(source.rsplit(b"\\", 1)[1]) + problem(EXISTS, target)
                 + numbered(count, source, target))
    problems += tree.run(["SRC", "DST", "/T", "/Z"], kept, in_order=False)
    os.chmod(os.path.join(tree.root, "DST", DEEP_FILE), 0o444)
    tree.source(DEEP_FILE, b"changed, deep down")
    problems += tree.run(["SRC", "DST", "/T", "/R"], copies_of(DEPTHS_ORDER, tree.files),
                         in_order=False)
    return problems + tree.copy_problems()


def system_tree(tree):
    """A real tree of the system, links among its files, copied and
    compared file by file."""
    real = "/usr/share/doc"
    if not os.path.isdir(real):
        return "no %s here" % real
    source = os.path.join(tree.root, "SRC")
    subprocess.run(["cp", "-a", real, source], check=True)
    # Links that lead nowhere are said as files not found, and on Windows
    # names that differ only in case are one file: the row wants only what
    # can be copied.
    for directory, dirs, files in os.walk(source):
        folded = set()
        for name in sorted(dirs + files):
            full = os.path.join(directory, name)
            if os.path.islink(full) and not os.path.exists(full):
                os.remove(full)
            elif tree.host == "win32" and name.lower() in folded:
                if os.path.isdir(full) and not os.path.islink(full):
                    shutil.rmtree(full)
                else:
                    os.remove(full)
            folded.add(name.lower())
    problems = tree.run(["SRC", "DST", "/T"], None)
    return problems + tree.copy_problems()


def read_terminal(pid, fd):
    """Everything the child writes on its terminal, until it ends."""
    out = b""
    deadline = time.monotonic() + RUN_TIMEOUT
    while time.monotonic() < deadline:
        if not select.select([fd], [], [], 1)[0]:
            continue
        try:
            piece = os.read(fd, 65536)
        except OSError:
            break
        if not piece:
            break
        out += piece
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    return out, os.waitstatus_to_exitcode(status)


def on_terminal(tree, words):
    """The run on a pseudo terminal: Linux straight, Win32 through cmd, so
    that Wine gives the program a console."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(tree.root)
        if tree.host == "linux":
            os.execvpe(tree.command[0], tree.command + tree.args(words), tree.env)
        wine, program = tree.command[:-1], tree.command[-1]
        line = " ".join(["Z:" + program.replace("/", "\\")] + words)
        os.execvpe(wine[0], wine + ["cmd", "/c", line], tree.env)
    return read_terminal(pid, fd)


def summary_on_a_terminal(tree):
    """On a terminal the run ends with its summary line; into a file or a
    pipe nothing is added (every other row checks the pipe)."""
    depths_tree(tree)
    problems = []
    total = b"%d" % sum(len(data) for data in tree.files.values())
    # The terminal shows UTF-8 on both hosts (Wine's console converts).
    french = rb"fichiers copi\xc3\xa9s, 0 \xc3\xa9chec, "
    cases = [
        (["SRC", "DST", "/T"], rb"7 " + french + total + rb" o en \d+,\d s\r+\n"),
        (["SRC", "DST", "/T", "/C", "/E"],
         rb"7 files compared, 0 failed, " + total + rb" B in \d+\.\d s\r+\n"),
        (["SRC\\A.TXT", "DST", "/E"], rb"1 file copied, 0 failed, 7 B in \d+\.\d s\r+\n"),
    ]
    for words, pattern in cases:
        out, status = on_terminal(tree, words)
        if tree.host == "win32" and not out:
            return "cmd did not run the program on a pseudo terminal here"
        if status != 0 or not re.search(pattern, out):
            problems.append("%s on a terminal: status %d, ends %r" % (
                " ".join(words), status, out[-300:]))
    # A log made by the shell's redirection gets nothing more.
    log = os.path.join(tree.root, "LOG.TXT")
    out, status = on_terminal(tree, ["SRC", "DST2", "/T", "/E", ">", "LOG.TXT"]
                              if tree.host == "win32" else ["SRC", "DST2", "/T", "/E"])
    if tree.host == "win32":
        with open(log, "rb") as f:
            logged = f.read()
        if b"files copied" in logged or status != 0:
            problems.append("the log ends %r, status %d" % (logged[-200:], status))
    return problems


ROWS = [
    ("/T: files at every depth, empty directories made, -t and /S /T alike", every_depth),
    ("/T with a pattern: the top filtered, every file below taken", pattern_at_top),
    ("/T: a link to an ancestor or to itself is said as a cyclic copy", links_back_up),
    ("/T: the source bound inside itself is said as a cyclic copy", bind_mount_inside),
    ("/T: a link to a sibling is walked, its files copied twice", sibling_link),
    ("/T: 300 levels", three_hundred_levels),
    ("/T: paths past 4,096 bytes are said and skipped", past_the_path_limit),
    ("/T: a destination two levels inside the source is refused", destination_inside),
    ("/T: a random tree of depth 6", random_tree),
    ("/T /D: twice over an unchanged copy, then one deep file changed", daily_tree),
    ("/T /C: one deep difference", compare_tree),
    ("/T /V, then /T /Z keeps every file, then /T /R over a read-only copy", verify_and_keep),
    ("/T: a copy of the system's documentation, file by file", system_tree),
    ("/T: the summary line on a terminal", summary_on_a_terminal),
]
