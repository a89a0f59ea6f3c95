"""End-to-end rows that need more around the run than a row of the table:

- a stop while the output goes into a pipe that nobody reads (a service
  whose log reader stalled) or onto a terminal that nobody reads (Ctrl-S, a
  pty): the program must be gone within a second of the signal, the file it
  was writing removed and every finished copy whole;
- a 100 MiB file among small ones, with one worker and with eight: every
  byte of the output the same, the progress lines of each chunk included;
- a destination that fills (a small tmpfs, Linux as root), with one worker
  and with eight: the same files copied, each file that does not fit said
  "Disque plein" with its source, the same lines;
- Win32: the texts in the console's code page, under "chcp 1252" with the
  output redirected to a log (the program runs through cmd on a pseudo
  terminal, so that Wine gives it a console whose code page can change).

    rows = edge_rows(host, command, work_root, linux_output)

gives (name, problems) pairs, or (name, reason) with a string when a row
cannot run here.
"""

import fcntl
import glob
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

from scenarios import T_SOURCE, noise, write_file

RUN_TIMEOUT = 120
STOP_LIMIT = 1.0  # seconds from the signal to the program's end
HELD_LIMIT = 10.0  # seconds for the program to be seen held by its output
F_SETPIPE_SZ = 1031
F_GETPIPE_SZ = 1032
PAGE = 4096

# Linux: a source of holes, so that its copy shows thousands of progress
# lines at once and the output stalls inside it, whatever the machine.
HOLES_LENGTH = 2 << 30
# Win32 under Wine reads holes as bytes: many real files instead, enough to
# fill the pipe and the program's block of output twice over.
WIN32_FILES = 120
WIN32_FILE = 3 << 20


def make_stall_sources(host, root):
    """The sources, and the names of those whose copies must end whole."""
    source = os.path.join(root, "SRC")
    os.mkdir(source)
    if host == "linux":
        write_file(os.path.join(source, "A.TXT"), b"first, small\n")
        with open(os.path.join(source, "BIG.DAT"), "wb") as f:
            f.seek(HOLES_LENGTH - 5)
            f.write(b"last.")
        os.utime(os.path.join(source, "BIG.DAT"), ns=(T_SOURCE, T_SOURCE))
        return ["A.TXT"]
    data = noise(WIN32_FILE, 7)
    for i in range(WIN32_FILES):
        write_file(os.path.join(source, "F%03d.DAT" % i), data)
    # Where the output stalls depends on the chunks the stack gives.
    return []


def bytes_waiting(fd):
    waiting = bytearray(4)
    fcntl.ioctl(fd, 0x541B, waiting)  # FIONREAD
    return int.from_bytes(waiting, "little")


def pipe_full(fd):
    """True once the pipe holds as much as it takes."""
    return bytes_waiting(fd) >= fcntl.fcntl(fd, F_GETPIPE_SZ)


class TerminalHeld:
    """Whether a terminal nobody reads has stopped taking output: what waits
    in it no longer grows from one look to the next."""

    LOOKS = 10  # looks 10 ms apart that must see the same count

    def __init__(self):
        self.last = -1
        self.same = 0

    def __call__(self, fd):
        now = bytes_waiting(fd)
        self.same = self.same + 1 if now == self.last and now > 0 else 0
        self.last = now
        return self.same >= self.LOOKS


def processes_of(pid):
    """The process and every process below it (under Wine, the loader's)."""
    found = [pid]
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(os.path.join(task, "children")) as f:
                for child in f.read().split():
                    found += processes_of(int(child))
        except OSError:
            pass
    return found


# Where the kernel says a thread waits when its output cannot go on: in the
# write into the full pipe (the Win32 program under Wine), or, for the Linux
# program, which waits for room before it writes, in its poll of the pipe;
# in the write to a terminal that takes no more.
OUTPUT_WAITS = {
    "linux": ("pipe_write", "pipe_wait_writable", "poll", "select", "n_tty_write",
              "wait_woken"),
    "win32": ("pipe_write", "pipe_wait_writable"),
}


def held_by_output(host, pid):
    """Whether a thread of the program sleeps waiting for its output to go."""
    for process in processes_of(pid):
        for task in glob.glob("/proc/%d/task/*" % process):
            try:
                with open(os.path.join(task, "wchan")) as f:
                    where = f.read()
            except OSError:
                continue
            if any(wait in where for wait in OUTPUT_WAITS[host]):
                return True
    return False


def whole_copies_problems(root, names, gone):
    """Every copy left is whole; the ones in `gone` are not there."""
    problems = []
    destination = os.path.join(root, "DST")
    left = sorted(os.listdir(destination)) if os.path.isdir(destination) else []
    for name in gone:
        if name in left:
            problems.append("DST/%s, cut short by the stop, is still there" % name)
    for name in left:
        with open(os.path.join(root, "SRC", name), "rb") as f:
            source = f.read()
        with open(os.path.join(destination, name), "rb") as f:
            if f.read() != source:
                problems.append("DST/%s is not a whole copy" % name)
    for name in names:
        if name not in left:
            problems.append("DST/%s, finished before the stop, is missing" % name)
    return problems


def stalled_stop(host, command, work_root, number, status, workers, terminal=False):
    """The output into a pipe of one page that nobody reads, or a terminal
    (a pty) that nobody reads; `number` once the pipe is full or the
    terminal takes no more, and the program held there."""
    root = tempfile.mkdtemp(prefix="stall-", dir=work_root)
    try:
        whole = make_stall_sources(host, root)
        if terminal:
            reader, writer = pty.openpty()
            full = TerminalHeld()
        else:
            reader, writer = os.pipe()
            full = pipe_full
        try:
            if not terminal:
                fcntl.fcntl(writer, F_SETPIPE_SZ, PAGE)
            env = dict(os.environ, MIRVEL_JOBS=str(workers), LC_ALL="C.UTF-8")
            program = subprocess.Popen(command + ["SRC", "DST"], cwd=root, stdin=subprocess.DEVNULL,
                                       stdout=writer, stderr=subprocess.DEVNULL, env=env,
                                       preexec_fn=lambda: signal.signal(number, signal.SIG_DFL))
            os.close(writer)
            writer = None
            deadline = time.monotonic() + RUN_TIMEOUT
            while not full(reader) and program.poll() is None:
                if time.monotonic() > deadline:
                    break
                time.sleep(0.01)
            if program.poll() is not None:
                return ["the program ended before its output stalled"]
            # Held by its output: the kernel shows the thread waiting there (a
            # kernel that does not say leaves the row to go on at the deadline).
            held_by = time.monotonic() + HELD_LIMIT
            while not held_by_output(host, program.pid) and program.poll() is None:
                if time.monotonic() > held_by:
                    break
                time.sleep(0.01)
            program.send_signal(number)
            sent = time.monotonic()
            try:
                program.wait(timeout=10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
                return ["still running 10 s after the signal"]
            took = time.monotonic() - sent
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)
        problems = []
        if took > STOP_LIMIT:
            problems.append("ended %.2f s after the signal, not within %.1f s" % (took, STOP_LIMIT))
        got = 128 - program.returncode if program.returncode < 0 else program.returncode
        if got != status:
            problems.append("exit status expected %d, got %d" % (status, got))
        # With workers, BIG.DAT's copy may have run to its end, its lines
        # held, while A.TXT's still waited to go out: then it is whole.
        gone = ["BIG.DAT"] if host == "linux" and workers == 1 else []
        return problems + whole_copies_problems(root, whole, gone)
    finally:
        shutil.rmtree(root, ignore_errors=True)


# --- a destination that fills ---------------------------------------------------------

TMPFS_BYTES = 4 << 20
FULL_FILES = ["F%d.DAT" % i for i in range(1, 7)]
FULL_FILE = 1_000_000  # four fit in the tmpfs, the fifth meets its end
DISK_FULL = b"Disque plein"


def tmpfs_missing():
    if os.geteuid() != 0:
        return "mounting a tmpfs needs root"
    if shutil.which("mount") is None or shutil.which("umount") is None:
        return "mount or umount is missing"
    return None


def full_problems(out, status, destination):
    """Each file either copied whole or said full, in walk order: the four
    that fit copied, the two after them said full."""
    problems = []
    if status != 2:
        problems.append("exit status expected 2, got %d" % status)
    pieces = re.findall(rb" {10}(F\d\.DAT)\r(.*?)(\d+): (\S+) -> (\S+) {9}\n", out, re.DOTALL)
    names = [piece[0].decode() for piece in pieces]
    if names != FULL_FILES:
        problems.append("the numbered lines name %r, not %r\n      output %r"
                        % (names, FULL_FILES, out))
        return problems
    said_full = []
    for name, middle, _count, source, _target in pieces:
        name = name.decode()
        if middle.endswith(b"100.0%  \r"):
            with open(os.path.join(destination, name), "rb") as f:
                if f.read() != noise(FULL_FILE, int(name[1])):
                    problems.append("%s, said copied, is not whole" % name)
        elif re.fullmatch(rb"(?:\d+\.\d%  \r)*" + re.escape(DISK_FULL + b": ") + re.escape(source)
                          + rb"\n", middle):
            said_full.append(name)
        else:
            problems.append("%s: neither copied nor said full: %r" % (name, middle))
    if said_full != FULL_FILES[4:]:
        problems.append("the files said full are %r, not %r" % (said_full, FULL_FILES[4:]))
    return problems


def fill_destination(command, root, mount, workers):
    """One run into a new tmpfs: its problems, and what it printed."""
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % TMPFS_BYTES, "tmpfs",
                           mount], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        return "a tmpfs cannot be mounted here: %s" % done.stderr.decode().strip(), None
    try:
        env = dict(os.environ, MIRVEL_JOBS=str(workers))
        run = subprocess.run(command + ["SRC", mount + "/DST"], cwd=root, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                             timeout=RUN_TIMEOUT)
        problems = full_problems(run.stdout, run.returncode, os.path.join(mount, "DST"))
        if run.stderr:
            problems.append("stderr not empty: %r" % run.stderr)
        return problems, run.stdout
    finally:
        subprocess.run(["umount", mount])


def full_destination(command, work_root):
    """With one worker and with eight, the same files copied, the same lines
    and the same status: a copy that meets the end of the room while others
    are in flight is tried again alone."""
    root = tempfile.mkdtemp(prefix="full-", dir=work_root)
    mount = os.path.join(root, "mnt")
    os.mkdir(mount)
    try:
        source = os.path.join(root, "SRC")
        os.mkdir(source)
        for name in FULL_FILES:
            write_file(os.path.join(source, name), noise(FULL_FILE, int(name[1])))
        problems = []
        outs = []
        for workers in (1, 8):
            found, out = fill_destination(command, root, mount, workers)
            if out is None:
                return found
            problems += ["%d worker%s: %s" % (workers, "s" if workers > 1 else "", problem)
                         for problem in found]
            outs.append(out)
        if outs[1] != outs[0]:
            problems.append("eight workers printed %r, one %r" % (outs[1], outs[0]))
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


# --- the same bytes for any number of workers -------------------------------------

BIG_AMONG_SMALL = 100 << 20
SMALL_AROUND = 20


def same_progress(command, work_root):
    """Every byte of the output, the percentages of each chunk of a large
    file included, the same with one worker and with eight."""
    root = tempfile.mkdtemp(prefix="progress-", dir=work_root)
    os.chmod(root, 0o777)
    try:
        source = os.path.join(root, "SRC")
        for i in range(SMALL_AROUND):
            write_file(os.path.join(source, "A%02d.DAT" % i), noise(1000 + 97 * i, i))
        write_file(os.path.join(source, "BIG.DAT"),
                   bytes(range(256)) * (BIG_AMONG_SMALL // 256))
        for i in range(SMALL_AROUND):
            write_file(os.path.join(source, "Z%02d.DAT" % i), noise(3000 + 89 * i, 100 + i))
        outs = {}
        for workers in (1, 8):
            destination = "DST%d" % workers
            env = dict(os.environ, MIRVEL_JOBS=str(workers))
            run = subprocess.run(command + ["SRC", destination], cwd=root,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env, timeout=RUN_TIMEOUT)
            if run.returncode != 0:
                return ["%d workers: status %d, stderr %r" % (workers, run.returncode, run.stderr)]
            outs[workers] = run.stdout.replace(destination.encode(), b"DST")
        problems = []
        if outs[1].count(b"%  \r") < 100:
            problems.append("the large file printed too few progress lines: %r" % outs[1][:300])
        if outs[8] != outs[1]:
            at = next((i for i, (a, b) in enumerate(zip(outs[1], outs[8])) if a != b),
                      min(len(outs[1]), len(outs[8])))
            problems.append("eight workers differ from one at byte %d: %r against %r"
                            % (at, outs[8][max(0, at - 40):at + 40],
                               outs[1][max(0, at - 40):at + 40]))
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


# --- Win32: the console's code page --------------------------------------------------

def code_page_log(command, work_root, code_page):
    """What the program writes into a redirected log under `chcp code_page`:
    a refusal line, whose text holds an e acute."""
    root = tempfile.mkdtemp(prefix="chcp-", dir=work_root)
    os.chmod(root, 0o777)
    try:
        log = os.path.join(root, "LOG.TXT")
        wine, program = command[:-1], command[-1]
        line = "chcp %d >nul & %s NOSUCH DST > %s" % (code_page, program_form(program),
                                                      program_form(log))
        pid, terminal = pty.fork()
        if pid == 0:
            os.chdir(root)
            os.execvp(wine[0], wine + ["cmd", "/c", line])
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline:
            ready = select.select([terminal], [], [], 0.5)[0]
            if ready:
                try:
                    if not os.read(terminal, 4096):
                        break
                except OSError:
                    break
            finished, _ = os.waitpid(pid, os.WNOHANG)
            if finished:
                break
        else:
            os.kill(pid, signal.SIGKILL)
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass
        os.close(terminal)
        if not os.path.exists(log):
            return None
        with open(log, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(root, ignore_errors=True)


def program_form(path):
    """A host path as the Win32 program reads it, on drive Z:."""
    return "Z:" + path.replace("/", "\\")


def code_page_row(command, work_root, code_page, text):
    log = code_page_log(command, work_root, code_page)
    if log is None:
        return "cmd did not run the program on a pseudo terminal here"
    expected = text + b": NOSUCH\r\n"
    # The refusal is printed with "\n"; cmd's redirection keeps the bytes.
    if log.replace(b"\r\n", b"\n") != expected.replace(b"\r\n", b"\n"):
        return ["the log holds %r, not %r" % (log, expected)]
    return []


# --- the rows --------------------------------------------------------------------------

def edge_rows(host, command, work_root, only=""):
    rows = []

    def add(name, make):
        if only in name:
            rows.append((name, make()))

    if host == "linux":
        for workers in (1, 8):
            add("SIGTERM with the output in a pipe nobody reads: gone within a second, "
                "%s [%d worker%s]" % ("the file in flight removed" if workers == 1
                                      else "every copy left whole",
                                      workers, "s" if workers > 1 else ""),
                lambda w=workers: stalled_stop(host, command, work_root, signal.SIGTERM, 143, w))
        add("Ctrl-C with the output in a pipe nobody reads: gone within a second",
            lambda: stalled_stop(host, command, work_root, signal.SIGINT, 130, 1))
        for workers in (1, 8):
            add("SIGTERM with the output on a terminal nobody reads: gone within a second "
                "[%d worker%s]" % (workers, "s" if workers > 1 else ""),
                lambda w=workers: stalled_stop(host, command, work_root, signal.SIGTERM, 143, w,
                                               terminal=True))
        missing = tmpfs_missing()
        add("a destination that fills: the same files copied and said full with one worker "
            "and with eight", lambda: missing or full_destination(command, work_root))
    else:
        add("Ctrl-C with the output in a pipe nobody reads: gone within a second",
            lambda: stalled_stop(host, command, work_root, signal.SIGINT, 2, 1))
    add("a 100 MiB file among small ones: the same bytes with one worker and with eight, "
        "progress lines included", lambda: same_progress(command, work_root))
    if host == "win32":
        add("chcp 1252, output redirected: e acute is 0xE9",
            lambda: code_page_row(command, work_root, 1252, b"Fichier non trouv\xe9"))
        add("chcp 850, output redirected: e acute is 0x82",
            lambda: code_page_row(command, work_root, 850, b"Fichier non trouv\x82"))
        add("chcp 65001, output redirected: e acute in UTF-8",
            lambda: code_page_row(command, work_root, 65001,
                                  "Fichier non trouv\u00e9".encode()))
    return rows
