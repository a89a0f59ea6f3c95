"""The end-to-end rows of real faults: a disk that fills, too few file
descriptors, sources that grow, shrink or vanish while they are copied, a
fifo among the sources, directories that cannot be written or read, hostile
and foreign file names, paths at the host's limits, a shared source tree
that no run may change, and runs interrupted in the middle of a file (the
rows of INTERRUPTIONS). Written like scenarios.py (Win32 form, DOS code
page); run.py runs the tables.

Some rows are Linux-only, for a reason given with each: Wine does not
deliver what they need to the Win32 program.
"""

import calendar
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
from dataclasses import dataclass, field

from scenarios import (DATA_A, DATA_B, DATA_C, DIR_1019, T_OLD, T_SOURCE, COMPARED, CYCLIC_COPY,
                       EXISTS,
                       DIFFERENT_FILES, FILE_NOT_FOUND, MKDIR_FAILED, PATH_NOT_FOUND, PERMISSION,
                       PROGRESS, VERIFY_FAILED, CopyOf, Dir, File, Scenario, Sparse, copied,
                       long_directory, name_line, noise, not_copied, numbered, problem,
                       write_file)


# --- fixture entries that make themselves, and expectations ----------------------

class Fifo:
    def make(self, full):
        os.mkfifo(full)

    def value(self, tree):
        return ("fifo",)


@dataclass(frozen=True)
class Link:
    target: str

    def make(self, full):
        os.symlink(self.target, full)

    def value(self, tree):
        return ("link", self.target)


@dataclass(frozen=True)
class HardLink:
    """Another name of the fixture file `target` made before it: in the
    same directory, or at `there` from this entry's directory."""
    target: str
    there: str = None

    def make(self, full):
        there = self.there or os.path.basename(self.target)
        os.link(os.path.join(os.path.dirname(full), there), full)

    def value(self, tree):
        entry = tree[self.target]
        return ("file", entry.data, entry.mtime_ns, entry.readonly)


class Socket:
    """A socket's node, as a server leaves it."""

    def make(self, full):
        server = socket.socket(socket.AF_UNIX)
        server.bind(full)
        server.close()

    def value(self, tree):
        return ("socket",)


class Device:
    """The node of the null device under another name (root only)."""

    def make(self, full):
        os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 3))

    def value(self, tree):
        return ("device",)


@dataclass(frozen=True)
class Locked:
    """A file or directory with permission bits of its own, set once the
    whole tree is made (a directory's files go in first)."""
    entry: object
    mode: int

    def make(self, full):
        if isinstance(self.entry, Dir):
            os.makedirs(full, exist_ok=True)
            return
        write_file(full, self.entry.data, self.entry.mtime_ns)

    def finish(self, full):
        os.chmod(full, self.mode)

    def value(self, tree):
        if isinstance(self.entry, Dir):
            return ("dir",)
        return ("file", self.entry.data, self.entry.mtime_ns, not self.mode & 0o200)


@dataclass(frozen=True)
class TargetCopy:
    """A copy of what a link's system file holds; its time is the system's."""
    target: str

    def matches(self, have):
        with open(self.target, "rb") as f:
            return have[0] == "file" and have[1] == f.read()

    def __str__(self):
        return "a copy of " + self.target


class Gone:
    """In changes: the run (or the row's action) removes this path and all
    that is below it."""


@dataclass(frozen=True)
class Running:
    """A copy of a small program, running from here while the row runs: the
    system refuses to write it."""
    program: str = "sleep"
    started = []  # the processes of the row that runs now

    def data(self):
        with open(shutil.which(self.program), "rb") as f:
            return f.read()

    def make(self, full):
        with open(full, "wb") as f:
            f.write(self.data())
        os.chmod(full, 0o755)
        os.utime(full, ns=(T_OLD, T_OLD))

    def finish(self, full):
        # Popen returns once the program runs from the file.
        Running.started.append(subprocess.Popen([full, "300"]))

    def stop(self):
        while Running.started:
            process = Running.started.pop()
            process.kill()
            process.wait()

    def value(self, tree):
        return ("file", self.data(), T_OLD, False)


@dataclass(frozen=True)
class Hold:
    """The run is made by the paced program, held after the first chunk of
    the file `name` (its name line and a progress line are out) while
    `action(root)` runs; then it goes on."""
    name: bytes
    action: object


@dataclass(frozen=True)
class Interrupt:
    """The run is made by the paced program, which waits between two chunks
    of a file. Once the name line of `name` and a progress line after it are
    out, `signal` is sent (under Wine, SIGINT is Ctrl-C for the program)."""
    name: bytes
    signal: int


@dataclass
class Then:
    """A second run of the program, after the row's own and in the same
    directory; `changes` adds to the row's."""
    args: list
    out: bytes
    status: int = 0
    changes: dict = field(default_factory=dict)


@dataclass
class FaultScenario(Scenario):
    limits: dict = field(default_factory=dict)  # resource name: limit, in the child
    unprivileged: bool = False  # Linux as root: run as nobody; Win32: not as root
    env: dict = field(default_factory=dict)  # variables added to the program's environment
    hold: Hold = None
    out_pattern: bytes = None  # instead of out, for Linux-only rows: a regex, Linux form
    interrupt: Interrupt = None
    status_win32: int = None  # where the Win32 program ends otherwise
    then: Then = None
    needs_root: bool = False  # the fixture makes a device node


@dataclass
class MediumScenario(FaultScenario):
    """A row run on a medium of its own (medium.py), Linux as root: its
    tree is made there, then the medium loses every write from the start of
    the run if `lose_writes`, or keeps them all."""
    lose_writes: bool = False


@dataclass
class Computed:
    """A row that depends on the row directory's absolute path (program
    form): `build(absolute)` gives the row."""
    name: str
    hosts: tuple
    build: object


# --- data ----------------------------------------------------------------------------

# Why a held row whose action changes the walk ahead runs with one worker.
HELD_WALK = "the walk goes on while the first file is held"
# Why a stop that comes after the file it cuts short has files after it runs
# with one worker.
STOP_MOMENT = "other workers finish the files after the one a stop cuts short"


BIG = noise(200_000, 1)
# The line of a source whose destination name reaches another file.
SHORT_NAME_REFUSED = not_copied(1, b"PAGE~DPA.HTM", rb"SRC\PAGE~DPA.HTM", rb"DST\PAGE~DPA.HTM",
                                EXISTS, rb"DST\PAGE~DPA.HTM")

# Two chunks, the first of them whole: a held copy is held between them.
TWO_CHUNKS = noise(600_000, 2)
TWO_CHUNKS_STEPS = b"87.4%  \r100.0%  \r"
SEVERAL_CHUNKS = noise(4 << 20, 3)
GROWTH = noise(4000, 4)

# In the output of a row: one progress line whatever its percentage (the
# Win32 chunk follows the stack left), or those of a whole file.
ONE_STEP = b"{step}"
ALL_STEPS = b"{steps}"

# The status a shell gives a command killed by the signal.
KILLED_BY_SIGINT = 128 + signal.SIGINT
KILLED_BY_SIGHUP = 128 + signal.SIGHUP
KILLED_BY_SIGTERM = 128 + signal.SIGTERM

INTERRUPTED = b"Copie interrompue"
WRITE_FAILED = b"Ecriture impossible"
READ_ERROR = b"Erreur lecture"
TOO_MANY_OPEN = b"Trop de fichiers ouverts"
PATH_TOO_LONG = b"Chemin trop long"
TOO_LARGE = b"Fichier trop gros pour la destination"

# The night the clocks of Paris went back from 03:00 to 02:00: the local
# times from 02:00 to 03:00 came twice, an hour apart.
FIRST_02_30 = calendar.timegm((2024, 10, 27, 0, 30, 7)) * 1_000_000_000 + 500_000_000
SECOND_02_30 = calendar.timegm((2024, 10, 27, 1, 30, 7)) * 1_000_000_000 + 500_000_000

PROC_FILE = "/proc/version"  # length 0, yields the kernel's version
SYS_FILE = "/sys/devices/system/cpu/online"  # length 4096, yields a few bytes


def linux_form(win32_bytes):
    """Output of the Win32 form as the Linux program prints it."""
    return win32_bytes.replace(b"\\", b"/").decode("cp850").encode("utf-8")


def keep_time(path):
    os.utime(path, ns=(T_SOURCE, T_SOURCE))


def even_second(mtime_ns):
    """A time as a copy takes it: the even second at or below."""
    seconds = mtime_ns // 1_000_000_000
    return (seconds - seconds % 2) * 1_000_000_000


def append_to(relative, data):
    def action(root):
        path = os.path.join(root, relative)
        with open(path, "ab") as f:
            f.write(data)
        keep_time(path)
    return action


def truncate(relative, length):
    def action(root):
        path = os.path.join(root, relative)
        os.truncate(path, length)
        keep_time(path)
    return action


def remove(*relatives):
    def action(root):
        for relative in relatives:
            path = os.path.join(root, relative)
            if os.path.isdir(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    return action


def shrinking_source(absolute):
    """Its output holds the percentage of a length only the system knows."""
    with open(SYS_FILE, "rb") as f:
        yielded = len(f.read())
    length = os.stat(SYS_FILE).st_size
    return FaultScenario(
        "a source that yields fewer bytes than its length (a /sys file)",
        ["SRC", "DST"],
        name_line(b"SYS.TXT") + b"%.1f%%  \r" % (yielded * 100 / length)
        + problem(READ_ERROR, rb"SRC\SYS.TXT") + numbered(1, rb"SRC\SYS.TXT", rb"DST\SYS.TXT"),
        2,
        tree={"SRC/SYS.TXT": Link(SYS_FILE)},
        changes={"DST": Dir()})


# The longest paths the program can build: 1023-character words leave room
# for a 1019-character directory, and /S adds two names.
DEST_1019 = "D/" + long_directory(1017)
NAME_250 = "N" * 246 + ".TXT"
SUB_250 = "S" * 250


# --- the shared source tree ----------------------------------------------------------

SHARED_TREE = {
    ".hidden": File(DATA_C),
    "A.TXT": File(DATA_A),
    "B.TXT": File(DATA_B, readonly=True),
    "SUB/C.TXT": File(DATA_C + DATA_B),
    "SUB/EMPTY.TXT": File(b""),
}
SHARED_VERIFIED = (
    copied(1, b".hidden", rb"{SHARED}\.hidden", rb"DST\.hidden", PROGRESS + COMPARED)
    + copied(2, b"A.TXT", rb"{SHARED}\A.TXT", rb"DST\A.TXT", PROGRESS + COMPARED)
    + copied(3, b"B.TXT", rb"{SHARED}\B.TXT", rb"DST\B.TXT", PROGRESS + COMPARED)
    + copied(4, b"C.TXT", rb"{SHARED}\SUB\C.TXT", rb"DST\SUB\C.TXT", PROGRESS + COMPARED)
    + name_line(b"EMPTY.TXT") + numbered(5, rb"{SHARED}\SUB\EMPTY.TXT", rb"DST\SUB\EMPTY.TXT")
)


def shared_copy(path):
    entry = SHARED_TREE[path]
    seconds = entry.mtime_ns // 1_000_000_000
    return File(entry.data, (seconds - seconds % 2) * 1_000_000_000)


# /V reads the copy back from the medium, not from what the system's cache
# remembers of it: on a medium that accepts writes and keeps none, each file
# is copied and read back three times, then given up.
def lost_three_times(name, source):
    return (name_line(name) + 3 * (PROGRESS + problem(DIFFERENT_FILES, source))
            + problem(VERIFY_FAILED, source))


MEDIUM_TREE = {"SRC/A.DAT": File(BIG), "SRC/B.TXT": File(DATA_B)}

FAULTS = [
    # --- the disk fills, descriptors run out -------------------------------------
    # A file size limit stops the copy part-way, and the copy is dropped.
    # Linux says the file is too large (EFBIG); Wine turns that error into a
    # full disk.
    FaultScenario("a file size limit stops a copy part-way",
                  ["SRC", "DST"],
                  not_copied(1, b"BIG.DAT", rb"SRC\BIG.DAT", rb"DST\BIG.DAT", WRITE_FAILED)
                  + copied(2, b"SMALL.TXT", rb"SRC\SMALL.TXT", rb"DST\SMALL.TXT"),
                  2, out_linux=not_copied(1, b"BIG.DAT", b"SRC/BIG.DAT", b"DST/BIG.DAT", TOO_LARGE)
                  + copied(2, b"SMALL.TXT", b"SRC/SMALL.TXT", b"DST/SMALL.TXT"),
                  limits={"RLIMIT_FSIZE": 65536},
                  tree={"SRC/BIG.DAT": File(BIG), "SRC/SMALL.TXT": File(DATA_B)},
                  changes={"DST": Dir(), "DST/SMALL.TXT": CopyOf("SRC/SMALL.TXT")}),
    # Linux only: the Linux program skips the source's holes and sets the
    # copy's length at the end, which the limit refuses as too large; the
    # copy is dropped.
    FaultScenario("a file with holes longer than a file size limit: its length refused",
                  ["SRC", "DST"],
                  name_line(b"HOLES.DAT") + b"50.0%  \r100.0%  \r"
                  + problem(TOO_LARGE, rb"SRC\HOLES.DAT")
                  + numbered(1, rb"SRC\HOLES.DAT", rb"DST\HOLES.DAT"),
                  2, limits={"RLIMIT_FSIZE": 65536},
                  tree={"SRC/HOLES.DAT": Sparse(1 << 20, ((100, b"data in the first block"),))},
                  changes={"DST": Dir()},
                  hosts=("linux",)),
    # Linux only: Wine's own process needs more descriptors than a limit
    # that the program would feel. Six: standard input, which the runner
    # closes, is opened on the null device; then the subdirectory's search
    # holds one while its parent's holds another, so its file's destination
    # finds none.
    FaultScenario("too many open files in a subdirectory (a descriptor limit)",
                  ["SRC", "DST", "/S"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT")
                  + not_copied(3, b"D.TXT", rb"SRC\SUB\D.TXT", rb"DST\SUB\D.TXT", TOO_MANY_OPEN),
                  2, limits={"RLIMIT_NOFILE": 6},
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/B.TXT": File(DATA_B),
                        "SRC/SUB/D.TXT": File(DATA_C)},
                  changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT"),
                           "DST/B.TXT": CopyOf("SRC/B.TXT"), "DST/SUB": Dir()},
                  hosts=("linux",)),

    # Linux only, as above. Nine descriptors leave room for two workers beside
    # the walk's two searches: fewer workers, the same lines.
    FaultScenario("few descriptors: fewer workers, the same output",
                  ["SRC", "DST", "/S"],
                  b"".join(copied(i + 1, b"F%02d.TXT" % i, rb"SRC\F%02d.TXT" % i,
                                  rb"DST\F%02d.TXT" % i) for i in range(12))
                  + b"".join(copied(13 + i, b"S%d.TXT" % i, rb"SRC\SUB\S%d.TXT" % i,
                                    rb"DST\SUB\S%d.TXT" % i) for i in range(4)),
                  0, limits={"RLIMIT_NOFILE": 9},
                  tree={**{"SRC/F%02d.TXT" % i: File(DATA_A * i) for i in range(1, 12)},
                        "SRC/F00.TXT": File(DATA_B),
                        **{"SRC/SUB/S%d.TXT" % i: File(DATA_C) for i in range(4)}},
                  changes={"DST": Dir(), "DST/SUB": Dir(),
                           **{"DST/F%02d.TXT" % i: CopyOf("SRC/F%02d.TXT" % i)
                              for i in range(12)},
                           **{"DST/SUB/S%d.TXT" % i: CopyOf("SRC/SUB/S%d.TXT" % i)
                              for i in range(4)}},
                  hosts=("linux",)),

    # Linux only, as above. /V reads each copy back while its source is read
    # again: the workers fit what each may hold open then, every file is
    # copied as with one worker.
    FaultScenario("/V with a limit of 16 open files: every file copied",
                  ["SRC", "DST", "/V"],
                  b"".join(copied(i + 1, b"F%02d.DAT" % i, rb"SRC\F%02d.DAT" % i,
                                  rb"DST\F%02d.DAT" % i, PROGRESS + COMPARED)
                           for i in range(40)),
                  0, limits={"RLIMIT_NOFILE": 16},
                  tree={"SRC/F%02d.DAT" % i: File(noise(256 * 1024, i)) for i in range(40)},
                  changes={"DST": Dir(),
                           **{"DST/F%02d.DAT" % i: CopyOf("SRC/F%02d.DAT" % i)
                              for i in range(40)}},
                  hosts=("linux",)),

    # The chunks follow the stack a file is copied on, so its percentages
    # vary from build to build; the runner holds the runs with one worker
    # and with eight to the same bytes.
    FaultScenario("a file of several chunks among small ones: the same percentages",
                  ["SRC", "DST"], b"", 0,
                  out_pattern=rb"          BIG\.DAT\r(?:\d+\.\d%  \r){3,}100\.0%  \r"
                  rb"1: SRC[\\/]BIG\.DAT -> DST[\\/]BIG\.DAT {9}\n"
                  rb"(?:          F\d\.TXT\r100\.0%  \r\d: SRC[\\/]F\d\.TXT -> "
                  rb"DST[\\/]F\d\.TXT {9}\n){6}",
                  tree={"SRC/BIG.DAT": File(SEVERAL_CHUNKS),
                        **{"SRC/F%d.TXT" % i: File(DATA_A * i) for i in range(1, 7)}},
                  changes={"DST": Dir(), "DST/BIG.DAT": CopyOf("SRC/BIG.DAT"),
                           **{"DST/F%d.TXT" % i: CopyOf("SRC/F%d.TXT" % i) for i in range(1, 7)}}),

    # --- sources whose length is not what they yield ---------------------------------
    FaultScenario("a source of length 0 that yields data (a /proc file)",
                  ["SRC", "DST"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + name_line(b"PROC.TXT") + PROGRESS + problem(READ_ERROR, rb"SRC\PROC.TXT")
                  + numbered(2, rb"SRC\PROC.TXT", rb"DST\PROC.TXT"),
                  2, tree={"SRC/A.TXT": File(DATA_A), "SRC/PROC.TXT": Link(PROC_FILE)},
                  changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT")}),
    Computed("a source that yields fewer bytes than its length (a /sys file)",
             ("linux", "win32"), shrinking_source),
    # Linux only, with the paced program held between two chunks: the
    # chunks of the Win32 program follow its stack.
    FaultScenario("a source that grows while it is copied",
                  ["SRC", "DST"], b"", 2,
                  out_linux=name_line(b"A.DAT") + b"87.4%  \r100.7%  \r"
                  + problem(READ_ERROR, b"SRC/A.DAT") + numbered(1, b"SRC/A.DAT", b"DST/A.DAT")
                  + copied(2, b"B.TXT", b"SRC/B.TXT", b"DST/B.TXT"),
                  hold=Hold(b"A.DAT", append_to("SRC/A.DAT", GROWTH)),
                  tree={"SRC/A.DAT": File(TWO_CHUNKS), "SRC/B.TXT": File(DATA_B)},
                  changes={"SRC/A.DAT": File(TWO_CHUNKS + GROWTH), "DST": Dir(),
                           "DST/B.TXT": CopyOf("SRC/B.TXT")},
                  hosts=("linux",)),
    # The chunk follows the stack left, so the percentages before the last
    # one vary from build to build.
    FaultScenario("a source that shrinks while it is copied",
                  ["SRC", "DST"], b"", 2,
                  out_pattern=re.escape(name_line(b"A.DAT")) + rb"(?:\d+\.\d%  \r)+75\.0%  \r"
                  + re.escape(problem(READ_ERROR, b"SRC/A.DAT")
                              + numbered(1, b"SRC/A.DAT", b"DST/A.DAT")
                              + copied(2, b"B.TXT", b"SRC/B.TXT", b"DST/B.TXT")),
                  hold=Hold(b"A.DAT", truncate("SRC/A.DAT", 3 << 20)),
                  tree={"SRC/A.DAT": File(SEVERAL_CHUNKS), "SRC/B.TXT": File(DATA_B)},
                  changes={"SRC/A.DAT": File(SEVERAL_CHUNKS[:3 << 20]), "DST": Dir(),
                           "DST/B.TXT": CopyOf("SRC/B.TXT")},
                  hosts=("linux",)),

    # --- sources that vanish ---------------------------------------------------------
    # A file the search found and whose name leads nowhere when it is opened,
    # as if deleted in between. Linux only: Wine's search does not list a
    # link to nothing.
    FaultScenario("a file listed but gone when opened (a dangling link)",
                  ["SRC", "DST"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + not_copied(2, b"GONE.TXT", rb"SRC\GONE.TXT", rb"DST\GONE.TXT", FILE_NOT_FOUND),
                  2, tree={"SRC/A.TXT": File(DATA_A), "SRC/GONE.TXT": Link("NOWHERE")},
                  changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT")},
                  hosts=("linux",)),
    # A file that vanishes after the search listed it is delivered as listed
    # and fails to open, as on Win32; a directory that the directory pass's
    # own search no longer finds is not walked. One worker: with more, the
    # walk has gone past those entries while the first file is held.
    FaultScenario("a file and a directory vanish during the walk",
                  ["SRC", "DST", "/S"], b"", 2,
                  out_linux=name_line(b"A.DAT") + TWO_CHUNKS_STEPS
                  + numbered(1, b"SRC/A.DAT", b"DST/A.DAT")
                  + copied(2, b"B.TXT", b"SRC/B.TXT", b"DST/B.TXT")
                  + name_line(b"C.TXT") + problem(FILE_NOT_FOUND.decode("cp850").encode(),
                                                  b"SRC/C.TXT")
                  + numbered(3, b"SRC/C.TXT", b"DST/C.TXT")
                  + copied(4, b"D.TXT", b"SRC/SUB1/D.TXT", b"DST/SUB1/D.TXT"),
                  one_worker=HELD_WALK,
                  hold=Hold(b"A.DAT", remove("SRC/C.TXT", "SRC/SUB2")),
                  tree={"SRC/A.DAT": File(TWO_CHUNKS), "SRC/B.TXT": File(DATA_B),
                        "SRC/C.TXT": File(DATA_C), "SRC/SUB1/D.TXT": File(DATA_A),
                        "SRC/SUB2/E.TXT": File(DATA_B)},
                  changes={"SRC/C.TXT": Gone(), "SRC/SUB2": Gone(), "DST": Dir(),
                           "DST/A.DAT": CopyOf("SRC/A.DAT"),
                           "DST/B.TXT": CopyOf("SRC/B.TXT"), "DST/SUB1": Dir(),
                           "DST/SUB1/D.TXT": CopyOf("SRC/SUB1/D.TXT")},
                  hosts=("linux",)),
    FaultScenario("the source directory vanishes during the walk",
                  ["SRC", "DST", "/S"], b"", 2,
                  out_linux=name_line(b"A.DAT") + TWO_CHUNKS_STEPS
                  + numbered(1, b"SRC/A.DAT", b"DST/A.DAT")
                  + name_line(b"B.TXT") + problem(FILE_NOT_FOUND.decode("cp850").encode(),
                                                  b"SRC/B.TXT")
                  + numbered(2, b"SRC/B.TXT", b"DST/B.TXT"),
                  one_worker=HELD_WALK,
                  hold=Hold(b"A.DAT", remove("SRC")),
                  tree={"SRC/A.DAT": File(TWO_CHUNKS), "SRC/B.TXT": File(DATA_B),
                        "SRC/SUB/C.TXT": File(DATA_C)},
                  changes={"SRC": Gone(), "DST": Dir(), "DST/A.DAT": CopyOf("SRC/A.DAT")},
                  hosts=("linux",)),

    # --- what cannot be read or written ------------------------------------------------
    FaultScenario("a fifo among the sources is refused at once",
                  ["SRC", "DST"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + not_copied(2, b"PIPE", rb"SRC\PIPE", rb"DST\PIPE", PERMISSION)
                  + copied(3, b"Z.TXT", rb"SRC\Z.TXT", rb"DST\Z.TXT"),
                  2, tree={"SRC/A.TXT": File(DATA_A), "SRC/PIPE": Fifo(),
                           "SRC/Z.TXT": File(DATA_B)},
                  changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT"),
                           "DST/Z.TXT": CopyOf("SRC/Z.TXT")}),
    FaultScenario("a read-only destination directory",
                  ["SRC", "DST", "/S"],
                  not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", PERMISSION)
                  + problem(MKDIR_FAILED, rb"DST\SUB"),
                  2, unprivileged=True,
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/B.TXT": File(DATA_B),
                        "DST": Locked(Dir(), 0o555)}),
    # A directory that cannot be read is said once, with its path, though
    # both of its passes fail; the walk goes on.
    FaultScenario("an unreadable source subdirectory is said",
                  ["SRC", "DST", "/S"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + problem(PERMISSION, rb"SRC\SUB"),
                  2, unprivileged=True,
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/B.TXT": File(DATA_B),
                        "SRC/SUB": Locked(Dir(), 0o000)},
                  changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT"), "DST/SUB": Dir()}),
    FaultScenario("an unreadable source directory is said once",
                  ["SRC", "DST", "/S"],
                  problem(PERMISSION, b"SRC"),
                  2, unprivileged=True,
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/B.TXT": File(DATA_B),
                        "SRC": Locked(Dir(), 0o000)},
                  changes={"DST": Dir()}),
    # A directory that may be listed but not searched: on Linux the status
    # of its entries cannot be read, and each is said instead of passed
    # over; Wine cannot search it at all and says the directory.
    FaultScenario("a subdirectory that can be listed, not searched: each file said",
                  ["SRC", "DST", "/S"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + problem(PERMISSION, rb"SRC\SUB"),
                  2, unprivileged=True,
                  out_linux=linux_form(
                      copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                      + not_copied(2, b"B.TXT", rb"SRC\SUB\B.TXT", rb"DST\SUB\B.TXT", PERMISSION)
                      + not_copied(3, b"C.TXT", rb"SRC\SUB\C.TXT", rb"DST\SUB\C.TXT", PERMISSION)),
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/B.TXT": File(DATA_B),
                        "SRC/SUB/C.TXT": File(DATA_C), "SRC/SUB": Locked(Dir(), 0o600)},
                  changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT"), "DST/SUB": Dir()}),
    FaultScenario("compare: a subdirectory that can be listed, not searched: each file said",
                  ["SRC", "DST", "/S", "/C"],
                  COMPARED + problem(PERMISSION, rb"SRC\SUB"),
                  2, unprivileged=True,
                  out_linux=linux_form(COMPARED + problem(PERMISSION, rb"SRC\SUB\B.TXT")
                                       + problem(PERMISSION, rb"SRC\SUB\C.TXT")),
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/B.TXT": File(DATA_B),
                        "SRC/SUB/C.TXT": File(DATA_C), "SRC/SUB": Locked(Dir(), 0o600),
                        "DST/A.TXT": File(DATA_A, T_OLD), "DST/SUB/B.TXT": File(DATA_B, T_OLD),
                        "DST/SUB/C.TXT": File(DATA_C, T_OLD)}),
    # Linux only: Wine follows the links itself. A link in the place of a
    # destination file could lead anywhere; neither it nor its target is
    # touched, with /R neither, and /Z keeps it as an existing name.
    FaultScenario("destination files that are links: refused, their targets untouched",
                  ["SRC", "DST"],
                  not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", PERMISSION)
                  + not_copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT", PERMISSION)
                  + not_copied(3, b"C.TXT", rb"SRC\C.TXT", rb"DST\C.TXT", PERMISSION),
                  2,
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/B.TXT": File(DATA_B),
                        "SRC/C.TXT": File(DATA_C), "DST/A.TXT": Link("../ELSE/VICTIM"),
                        "DST/B.TXT": Link("../ELSE/NOWHERE"), "DST/C.TXT": Link("../SRC/C.TXT"),
                        "ELSE/VICTIM": File(b"victim", T_OLD)},
                  hosts=("linux",)),
    FaultScenario("/R: a destination link to a read-only file leaves both as they were",
                  ["SRC", "DST", "/R"],
                  not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", PERMISSION)
                  + not_copied(2, b"C.TXT", rb"SRC\C.TXT", rb"DST\C.TXT", PERMISSION),
                  2,
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/C.TXT": File(DATA_C, readonly=True),
                        "DST/A.TXT": Link("../ELSE/VICTIM"), "DST/C.TXT": Link("../SRC/C.TXT"),
                        "ELSE/VICTIM": File(b"victim", T_OLD, readonly=True)},
                  hosts=("linux",)),
    FaultScenario("/Z: a destination link is no kept copy: refused as the copy would be",
                  ["SRC", "DST", "/Z"],
                  not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", PERMISSION)
                  + not_copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT", PERMISSION),
                  2,
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/B.TXT": File(DATA_B),
                        "DST/A.TXT": Link("../ELSE/VICTIM"), "DST/B.TXT": Link("../ELSE/NOWHERE"),
                        "ELSE/VICTIM": File(b"victim", T_OLD)},
                  hosts=("linux",)),
    # Linux only, as the rows above. The destination's identity decides,
    # whatever the path that reaches it.
    FaultScenario("/S into a link that leads inside the source: refused",
                  ["SRC", "INSIDE", "/S"], problem(b"Copie cyclique", b"INSIDE"), 2,
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/B.TXT": File(DATA_B),
                        "INSIDE": Link("SRC/SUB")},
                  hosts=("linux",)),
    # Linux only: a running Win32 program under Wine is not the Linux
    # program's file. The system refuses to write into a program that runs
    # (ETXTBSY), but a copy is a new file that replaces the name: the
    # program runs on from its own file, which is no longer named.
    FaultScenario("a running program at the destination: replaced, the program runs on",
                  ["SRC", "DST"],
                  copied(1, b"PROG", rb"SRC\PROG", rb"DST\PROG")
                  + copied(2, b"Z.TXT", rb"SRC\Z.TXT", rb"DST\Z.TXT"),
                  0,
                  tree={"SRC/PROG": File(DATA_A), "SRC/Z.TXT": File(DATA_B), "DST/PROG": Running()},
                  changes={"DST/PROG": CopyOf("SRC/PROG"), "DST/Z.TXT": CopyOf("SRC/Z.TXT")},
                  hosts=("linux",)),
    # Local 02:30 names two instants that night: each copy keeps its own.
    FaultScenario("the hour the clocks go back: each copy keeps its source's instant",
                  ["SRC", "DST"],
                  copied(1, b"FIRST.TXT", rb"SRC\FIRST.TXT", rb"DST\FIRST.TXT")
                  + copied(2, b"SECOND.TXT", rb"SRC\SECOND.TXT", rb"DST\SECOND.TXT"),
                  env={"TZ": "Europe/Paris"},
                  tree={"SRC/FIRST.TXT": File(DATA_A, FIRST_02_30),
                        "SRC/SECOND.TXT": File(DATA_B, SECOND_02_30)},
                  changes={"DST": Dir(), "DST/FIRST.TXT": CopyOf("SRC/FIRST.TXT"),
                           "DST/SECOND.TXT": CopyOf("SRC/SECOND.TXT")}),
    # The existence test of /Z must not take a file it cannot open for one
    # that is not there.
    FaultScenario("/Z keeps an existing destination that cannot be read",
                  ["SRC", "DST", "/Z"],
                  not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", EXISTS, rb"DST\A.TXT")
                  + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT"),
                  0, unprivileged=True,
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/B.TXT": File(DATA_B),
                        "DST/A.TXT": Locked(File(DATA_C, T_OLD), 0o200)},
                  changes={"DST/B.TXT": CopyOf("SRC/B.TXT")}),

    # Linux only (Windows refuses such names): ext4 stores "a:b" and "c*d",
    # so a copy that fails there failed for a cause of its own, said as it
    # is (a directory, a read-only copy in its place), never as a name the
    # destination refused.
    FaultScenario("names ext4 stores, a directory and a read-only copy in their place: their causes",
                  ["SRC", "DST"],
                  not_copied(1, b"a:b", rb"SRC\a:b", rb"DST\a:b", PERMISSION)
                  + not_copied(2, b"c*d", rb"SRC\c*d", rb"DST\c*d", PERMISSION)
                  + copied(3, b"e?f", rb"SRC\e?f", rb"DST\e?f"),
                  2, tree={"SRC/a:b": File(DATA_A), "SRC/c*d": File(DATA_B),
                           "SRC/e?f": File(DATA_C), "DST/a:b": Dir(),
                           "DST/c*d": File(DATA_C, T_OLD, readonly=True)},
                  changes={"DST/e?f": CopyOf("SRC/e?f")},
                  hosts=("linux",)),

    # --- hard links at the destination ----------------------------------------------
    # A copy replaces a name with a new file: the other names of the old
    # file (snapshot trees made with hard links) keep the old bytes and
    # time, and a source whose destination was one of them is copied as a
    # file of its own. Two names of one file that the run wrote are kept
    # apart (the case twins of sticks, in twins.py and images.py).
    FaultScenario("a destination hard-linked to other names: they keep the old bytes",
                  ["SRC", "DST"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT")
                  + copied(3, b"C.TXT", rb"SRC\C.TXT", rb"DST\C.TXT"),
                  0, tree={"SRC/A.TXT": File(DATA_A), "SRC/B.TXT": File(DATA_B),
                           "SRC/C.TXT": File(DATA_C), "DST/A.TXT": File(DATA_C, T_OLD),
                           "DST/B.TXT": HardLink("DST/A.TXT"),
                           "DST/SNAPSHOT.TXT": HardLink("DST/A.TXT")},
                  changes={"DST/A.TXT": CopyOf("SRC/A.TXT"), "DST/B.TXT": CopyOf("SRC/B.TXT"),
                           "DST/C.TXT": CopyOf("SRC/C.TXT")}),

    # /R replaces a read-only copy by a new file, and never touches the one
    # it replaces: that file may be the source itself under another name, or
    # a snapshot's (cp -al), which keep their mode and bytes.
    FaultScenario("/R over a read-only copy that is a hard link of the source: the source kept",
                  ["SRC", "DST", "/R"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT"),
                  0, tree={"SRC/A.TXT": File(DATA_A), "SRC/B.TXT": File(DATA_B, readonly=True),
                           "DST/A.TXT": HardLink("SRC/B.TXT", "../SRC/B.TXT")},
                  changes={"DST/A.TXT": CopyOf("SRC/A.TXT"), "DST/B.TXT": CopyOf("SRC/B.TXT")}),
    FaultScenario("/R over read-only copies with a snapshot of them: the snapshot kept",
                  ["SRC", "DST", "/R"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT"),
                  0, tree={"SRC/A.TXT": File(DATA_A), "SRC/B.TXT": File(DATA_B),
                           "DST/A.TXT": File(DATA_C, T_OLD, readonly=True),
                           "DST/B.TXT": File(DATA_A, T_OLD, readonly=True),
                           "SNAP/A.TXT": HardLink("DST/A.TXT", "../DST/A.TXT"),
                           "SNAP/B.TXT": HardLink("DST/B.TXT", "../DST/B.TXT")},
                  changes={"DST/A.TXT": CopyOf("SRC/A.TXT"), "DST/B.TXT": CopyOf("SRC/B.TXT")}),

    # Across directories too: a file the run wrote is not written again for
    # another source, whatever second name reaches it.
    # A copy replaces the file at its name by a new one: the other name of a
    # hard link keeps the older bytes until its own source replaces it too.
    FaultScenario("/S: a hard link between two destination directories: each name its own copy",
                  ["SRC", "DST", "/S"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + copied(2, b"B.TXT", rb"SRC\SUB\B.TXT", rb"DST\SUB\B.TXT")
                  + copied(3, b"C.TXT", rb"SRC\SUB\C.TXT", rb"DST\SUB\C.TXT"),
                  0, tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/B.TXT": File(DATA_B),
                           "SRC/SUB/C.TXT": File(DATA_C), "DST/A.TXT": File(DATA_C, T_OLD),
                           "DST/SUB/B.TXT": HardLink("DST/A.TXT", "../A.TXT")},
                  changes={"DST/A.TXT": CopyOf("SRC/A.TXT"),
                           "DST/SUB/B.TXT": CopyOf("SRC/SUB/B.TXT"),
                           "DST/SUB/C.TXT": CopyOf("SRC/SUB/C.TXT")}),
    # A destination directory that is one the run filled already, or one it
    # reads, is not filled (Wine follows the links itself, as Win32 follows
    # a junction).
    FaultScenario("/S: a destination directory linked to its parent: refused, its files not copied",
                  ["SRC", "DST", "/S"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + problem(EXISTS, rb"DST\SUB"),
                  2, tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/A.TXT": File(DATA_B),
                           "DST/SUB": Link(".")},
                  changes={"DST/A.TXT": CopyOf("SRC/A.TXT")}),
    FaultScenario("/S: a destination directory linked to the source: cyclic, the source untouched",
                  ["SRC", "DST", "/S"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + problem(CYCLIC_COPY, rb"DST\SUB"),
                  2, tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/A.TXT": File(DATA_B),
                           "DST/SUB": Link("../SRC")},
                  changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT")}),
    FaultScenario("/S: a destination directory linked to a source subdirectory walked later",
                  ["SRC", "DST", "/S"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + problem(CYCLIC_COPY, rb"DST\SUB")
                  + copied(2, b"C.TXT", rb"SRC\ZED\C.TXT", rb"DST\ZED\C.TXT"),
                  2, tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/C.TXT": File(DATA_B),
                           "SRC/ZED/C.TXT": File(DATA_C), "DST/SUB": Link("../SRC/ZED")},
                  changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT"), "DST/ZED": Dir(),
                           "DST/ZED/C.TXT": CopyOf("SRC/ZED/C.TXT")}),

    # Win32 only: under Wine every directory ignores case, as NTFS and a
    # stick do; Linux meets this on a stick (images.py).
    FaultScenario("/S: directories Sub and sub are one destination: the second refused",
                  ["SRC", "DST", "/S"],
                  copied(1, b"one", rb"SRC\Sub\one", rb"DST\Sub\one")
                  + problem(EXISTS, rb"DST\sub"),
                  2, tree={"SRC/Sub/one": File(DATA_A), "SRC/sub/ONE": File(DATA_B)},
                  changes={"DST": Dir(), "DST/Sub": Dir(), "DST/Sub/one": CopyOf("SRC/Sub/one")},
                  hosts=("win32",)),
    # Win32 only: Wine gives LongDirName the short name LONG~LBJ, and finds
    # the directory by it. Nothing is written into the directory it reaches.
    FaultScenario("/S: a directory named as another's short name: refused, that one untouched",
                  ["SRC", "DST", "/S"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
                  + problem(EXISTS, rb"DST\LONG~LBJ"),
                  2, tree={"SRC/A.TXT": File(DATA_A), "SRC/LONG~LBJ/x.txt": File(DATA_B),
                           "DST/LongDirName/x.txt": File(DATA_C, T_OLD)},
                  changes={"DST/A.TXT": CopyOf("SRC/A.TXT")},
                  hosts=("win32",)),
    # Win32 only: Wine gives page.html the short name PAGE~DPA.HTM, and
    # finds the file by it. Nothing is written into the file it reaches.
    FaultScenario("a name that is another file's short name: refused, that file untouched",
                  ["SRC", "DST"], SHORT_NAME_REFUSED, 2,
                  tree={"SRC/PAGE~DPA.HTM": File(DATA_A), "DST/page.html": File(DATA_C, T_OLD)},
                  hosts=("win32",)),
    FaultScenario("/Z: a name that is another file's short name is no kept copy",
                  ["SRC", "DST", "/Z"], SHORT_NAME_REFUSED, 2,
                  tree={"SRC/PAGE~DPA.HTM": File(DATA_A), "DST/page.html": File(DATA_C, T_OLD)},
                  hosts=("win32",)),
    FaultScenario("a long name and its short name in one run: the long name's copy stays",
                  ["SRC", "DST"],
                  copied(1, b"page.html", rb"SRC\page.html", rb"DST\page.html")
                  + SHORT_NAME_REFUSED.replace(b"1: ", b"2: "),
                  2, tree={"SRC/PAGE~DPA.HTM": File(DATA_A), "SRC/page.html": File(DATA_B)},
                  changes={"DST": Dir(), "DST/page.html": CopyOf("SRC/page.html")},
                  hosts=("win32",)),

    # --- what is in a file's place -----------------------------------------------------
    # Linux only: the system files of the Linux port. Nothing is written
    # into them; /R replaces them by the copies.
    FaultScenario("a fifo, a socket, a device in the files' places: refused as system files",
                  ["SRC", "DST"],
                  not_copied(1, b"DEV", rb"SRC\DEV", rb"DST\DEV", PERMISSION)
                  + not_copied(2, b"PIPE", rb"SRC\PIPE", rb"DST\PIPE", PERMISSION)
                  + not_copied(3, b"SOCK", rb"SRC\SOCK", rb"DST\SOCK", PERMISSION),
                  2, needs_root=True,
                  tree={"SRC/DEV": File(DATA_A), "SRC/PIPE": File(DATA_B),
                        "SRC/SOCK": File(DATA_C), "DST/DEV": Device(), "DST/PIPE": Fifo(),
                        "DST/SOCK": Socket()},
                  hosts=("linux",)),
    FaultScenario("/R replaces a fifo, a socket, a device by the copies",
                  ["SRC", "DST", "/R"],
                  copied(1, b"DEV", rb"SRC\DEV", rb"DST\DEV")
                  + copied(2, b"PIPE", rb"SRC\PIPE", rb"DST\PIPE")
                  + copied(3, b"SOCK", rb"SRC\SOCK", rb"DST\SOCK"),
                  needs_root=True,
                  tree={"SRC/DEV": File(DATA_A), "SRC/PIPE": File(DATA_B),
                        "SRC/SOCK": File(DATA_C), "DST/DEV": Device(), "DST/PIPE": Fifo(),
                        "DST/SOCK": Socket()},
                  changes={"DST/DEV": CopyOf("SRC/DEV"), "DST/PIPE": CopyOf("SRC/PIPE"),
                           "DST/SOCK": CopyOf("SRC/SOCK")},
                  hosts=("linux",)),
    FaultScenario("/Z: a device, a fifo, a socket are no kept copies; a file is kept",
                  ["SRC", "DST", "/Z"],
                  not_copied(1, b"DEV", rb"SRC\DEV", rb"DST\DEV", PERMISSION)
                  + not_copied(2, b"FILE", rb"SRC\FILE", rb"DST\FILE", EXISTS, rb"DST\FILE")
                  + not_copied(3, b"PIPE", rb"SRC\PIPE", rb"DST\PIPE", PERMISSION)
                  + not_copied(4, b"SOCK", rb"SRC\SOCK", rb"DST\SOCK", PERMISSION),
                  2, needs_root=True,
                  tree={"SRC/DEV": File(DATA_A), "SRC/FILE": File(DATA_A),
                        "SRC/PIPE": File(DATA_B), "SRC/SOCK": File(DATA_C), "DST/DEV": Device(),
                        "DST/FILE": File(DATA_C, T_OLD), "DST/PIPE": Fifo(),
                        "DST/SOCK": Socket()},
                  hosts=("linux",)),
    FaultScenario("/Z: a directory in a file's place is no kept copy",
                  ["SRC", "DST", "/Z"],
                  not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", PERMISSION)
                  + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT"),
                  2, tree={"SRC/A.TXT": File(DATA_A), "SRC/B.TXT": File(DATA_B),
                           "DST/A.TXT/KEEP": File(DATA_C)},
                  changes={"DST/B.TXT": CopyOf("SRC/B.TXT")}),

    # --- names and paths (more in names.py) -----------------------------------------
    FaultScenario("source and destination named like options",
                  [r".\-SRC", r".\-DST"],
                  copied(1, b"-A.TXT", rb".\-SRC\-A.TXT", rb".\-DST\-A.TXT"),
                  tree={"-SRC/-A.TXT": File(DATA_A)},
                  changes={"-DST": Dir(), "-DST/-A.TXT": CopyOf("-SRC/-A.TXT")}),
    FaultScenario("the longest paths the program builds, about 1520 characters",
                  [DIR_1019.replace("/", "\\"), DEST_1019.replace("/", "\\"), "/S"],
                  copied(1, b"A.TXT", DIR_1019.replace("/", "\\").encode() + rb"\A.TXT",
                         DEST_1019.replace("/", "\\").encode() + rb"\A.TXT")
                  + copied(2, NAME_250.encode(),
                           ("%s\\%s\\%s" % (DIR_1019, SUB_250, NAME_250)).replace(
                               "/", "\\").encode(),
                           ("%s\\%s\\%s" % (DEST_1019, SUB_250, NAME_250)).replace(
                               "/", "\\").encode()),
                  tree={DIR_1019 + "/A.TXT": File(DATA_A),
                        "%s/%s/%s" % (DIR_1019, SUB_250, NAME_250): File(DATA_B),
                        os.path.dirname(DEST_1019): Dir()},
                  changes={DEST_1019: Dir(), DEST_1019 + "/A.TXT": CopyOf(DIR_1019 + "/A.TXT"),
                           DEST_1019 + "/" + SUB_250: Dir(),
                           "%s/%s/%s" % (DEST_1019, SUB_250, NAME_250):
                           CopyOf("%s/%s/%s" % (DIR_1019, SUB_250, NAME_250))}),

    # --- a medium that loses what it is given (Linux, as root) ------------------------
    # Linux only: Wine's unbuffered open does not read past the host's cache,
    # and its tests run as an unprivileged user, who cannot mount.
    MediumScenario("/V on a medium that loses writes: three read-backs differ, then given up",
                   ["SRC", "DST", "/V"],
                   lost_three_times(b"A.DAT", rb"SRC\A.DAT")
                   + numbered(1, rb"SRC\A.DAT", rb"DST\A.DAT")
                   + lost_three_times(b"B.TXT", rb"SRC\B.TXT")
                   + numbered(2, rb"SRC\B.TXT", rb"DST\B.TXT"),
                   2, lose_writes=True, tree=MEDIUM_TREE,
                   changes={"DST": Dir()},
                   hosts=("linux",)),
    MediumScenario("/V on the same medium keeping its writes: copied and verified",
                   ["SRC", "DST", "/V"],
                   copied(1, b"A.DAT", rb"SRC\A.DAT", rb"DST\A.DAT", PROGRESS + COMPARED)
                   + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT", PROGRESS + COMPARED),
                   tree=MEDIUM_TREE,
                   changes={"DST": Dir(), "DST/A.DAT": CopyOf("SRC/A.DAT"),
                            "DST/B.TXT": CopyOf("SRC/B.TXT")},
                   hosts=("linux",)),

    # --- the shared tree, which no run may change ---------------------------------------
    FaultScenario("shared tree: /S /V /R copy",
                  [r"{SHARED}", "DST", "/S", "/V", "/R"], SHARED_VERIFIED,
                  changes={"DST": Dir(), "DST/SUB": Dir(),
                           **{"DST/" + path: shared_copy(path) for path in SHARED_TREE}}),
    FaultScenario("shared tree: compare with a different copy",
                  [r"{SHARED}", "DST", "/C", "/S"],
                  problem(FILE_NOT_FOUND, rb"{SHARED}\.hidden") + COMPARED
                  + problem(DIFFERENT_FILES, rb"{SHARED}\B.TXT")
                  + problem(PATH_NOT_FOUND, rb"DST\SUB"),
                  2, tree={"DST/A.TXT": File(DATA_A, T_OLD),
                           "DST/B.TXT": File(DATA_B.upper(), T_OLD)}),
    FaultScenario("shared tree: /Z over part of a copy",
                  [r"{SHARED}\*.TXT", "DST", "/Z"],
                  not_copied(1, b"A.TXT", rb"{SHARED}\A.TXT", rb"DST\A.TXT", EXISTS, rb"DST\A.TXT")
                  + copied(2, b"B.TXT", rb"{SHARED}\B.TXT", rb"DST\B.TXT"),
                  0, tree={"DST/A.TXT": File(DATA_C, T_OLD)},
                  changes={"DST/B.TXT": shared_copy("B.TXT")}),
]


# --- interruptions ----------------------------------------------------------------

def interrupted_over_existing(host, label, signal_number, status):
    return FaultScenario(
        "%s over an older copy leaves it whole; a file finished before keeps its time"
        % label,
        ["SRC", "DST"],
        copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT") + name_line(b"BIG.DAT") + ONE_STEP
        + problem(INTERRUPTED, rb"DST\BIG.DAT"),
        status, status_win32=status, interrupt=Interrupt(b"BIG.DAT", signal_number),
        tree={"SRC/A.TXT": File(DATA_A), "SRC/BIG.DAT": File(SEVERAL_CHUNKS),
              "DST/BIG.DAT": File(DATA_C, T_OLD)},
        changes={"DST/A.TXT": CopyOf("SRC/A.TXT")},
        hosts=(host,))


INTERRUPTIONS = [
    FaultScenario("Ctrl-C in the middle of a copy leaves no file; /Z then copies it whole",
                  ["SRC", "DST"],
                  name_line(b"BIG.DAT") + ONE_STEP + problem(INTERRUPTED, rb"DST\BIG.DAT"),
                  KILLED_BY_SIGINT, status_win32=2,
                  interrupt=Interrupt(b"BIG.DAT", signal.SIGINT),
                  tree={"SRC/BIG.DAT": File(SEVERAL_CHUNKS)},
                  changes={"DST": Dir()},
                  then=Then(["SRC", "DST", "/Z"],
                            name_line(b"BIG.DAT") + ALL_STEPS
                            + numbered(1, rb"SRC\BIG.DAT", rb"DST\BIG.DAT"),
                            changes={"DST/BIG.DAT": CopyOf("SRC/BIG.DAT")})),
    interrupted_over_existing("linux", "SIGTERM", signal.SIGTERM, KILLED_BY_SIGTERM),
    # Wine has no console event for SIGTERM: Ctrl-C stands for it.
    interrupted_over_existing("win32", "Ctrl-C", signal.SIGINT, 2),
    FaultScenario("SIGHUP (a closed terminal) in a subdirectory's copy: the top files stay",
                  ["SRC", "DST", "/S"],
                  copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT") + name_line(b"BIG.DAT")
                  + ONE_STEP + problem(INTERRUPTED, rb"DST\SUB\BIG.DAT"),
                  KILLED_BY_SIGHUP, interrupt=Interrupt(b"BIG.DAT", signal.SIGHUP),
                  one_worker=STOP_MOMENT,
                  tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/BIG.DAT": File(SEVERAL_CHUNKS),
                        "SRC/SUB/C.TXT": File(DATA_C)},
                  changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT"), "DST/SUB": Dir()},
                  hosts=("linux",)),
    FaultScenario("Ctrl-C in the middle of a compare: nothing to remove, nothing said",
                  ["SRC", "DST", "/C"], ONE_STEP, KILLED_BY_SIGINT, status_win32=2,
                  interrupt=Interrupt(b"", signal.SIGINT), one_worker=STOP_MOMENT,
                  tree={"SRC/BIG.DAT": File(SEVERAL_CHUNKS),
                        "DST/BIG.DAT": File(SEVERAL_CHUNKS, T_OLD),
                        "SRC/C.TXT": File(DATA_C), "DST/C.TXT": File(DATA_C, T_OLD)}),
]


# --- many files, eight workers ---------------------------------------------------------
# Past 64 files the Windows program runs as it does for any tree: its workers
# are threads. Problems in the middle of such a tree give the lines, files
# and status that one worker gives (the runner holds both to the same bytes).

MANY_TOP = 80
MANY_SUB = 10


def many_name(i):
    return "F%03d.TXT" % i


def many_tree(**overrides):
    tree = {"SRC/" + many_name(i): File(DATA_A * (1 + i % 7)) for i in range(MANY_TOP)}
    tree.update({"SRC/SUB/S%02d.TXT" % i: File(DATA_C * (1 + i % 3)) for i in range(MANY_SUB)})
    tree.update(overrides)
    return tree


def many_sources():
    """(count, name, source, target) of every file, in walk order."""
    files = [(many_name(i).encode(), rb"SRC\%s" % many_name(i).encode(),
              rb"DST\%s" % many_name(i).encode()) for i in range(MANY_TOP)]
    files += [(b"S%02d.TXT" % i, rb"SRC\SUB\S%02d.TXT" % i, rb"DST\SUB\S%02d.TXT" % i)
              for i in range(MANY_SUB)]
    return [(n + 1,) + f for n, f in enumerate(files)]


def many_output(special, progress=PROGRESS):
    """Every file copied, except those `special` maps (by name) to the lines
    between their name line and their numbered line."""
    out = b""
    for count, name, source, target in many_sources():
        middle = special(name, source, target)
        if middle is None:
            out += copied(count, name, source, target, progress)
        else:
            out += name_line(name) + middle + numbered(count, source, target)
    return out


def many_copied(*except_names):
    changes = {"DST": Dir(), "DST/SUB": Dir()}
    for i in range(MANY_TOP):
        if many_name(i) not in except_names:
            changes["DST/" + many_name(i)] = CopyOf("SRC/" + many_name(i))
    for i in range(MANY_SUB):
        changes["DST/SUB/S%02d.TXT" % i] = CopyOf("SRC/SUB/S%02d.TXT" % i)
    return changes


def refused_in_the_middle(name, source, target):
    if name in (b"F020.TXT", b"F050.TXT"):
        return problem(PERMISSION, source)
    return None


def kept_in_the_middle(name, source, target):
    if name.startswith(b"F03"):
        return problem(EXISTS, target)
    return None


MANY_FILES = [
    FaultScenario("many files: a read-only copy and an unreadable source in the middle",
                  ["SRC", "DST", "/S"], many_output(refused_in_the_middle), 2,
                  unprivileged=True,
                  tree=many_tree(**{"DST/F020.TXT": File(DATA_B, T_OLD, readonly=True),
                                    "DST/F060.TXT": File(DATA_B, T_OLD),
                                    "SRC/F050.TXT": Locked(File(DATA_A), 0o000)}),
                  changes=many_copied("F020.TXT", "F050.TXT")),
    FaultScenario("many files: /Z keeps the copies there, copies the rest",
                  ["SRC", "DST", "/S", "/Z"], many_output(kept_in_the_middle), 0,
                  tree=many_tree(**{"DST/F%03d.TXT" % i: File(DATA_B, T_OLD)
                                    for i in range(30, 40)}),
                  changes={k: v for k, v in many_copied().items()
                           if not k.startswith("DST/F03")}),
    FaultScenario("many files: /V reads each copy back",
                  ["SRC", "DST", "/S", "/V"],
                  many_output(lambda *_: None, PROGRESS + COMPARED), 0,
                  tree=many_tree(), changes=many_copied()),
]

FAULTS += MANY_FILES
