"""What the tables of real faults share: fixture entries that make
themselves (fifos, links, sockets, devices, locked entries, running
programs), the kinds of row that say what a run needs around it (limits, an
unprivileged user, a hold, an interruption, a second run, a medium of its
own, a row built from its directory's path), and the data and texts that
several tables use.

The tables: limits.py, sources.py, access.py, other_names.py, not_files.py,
read_back.py, shared_tree.py, interruptions.py and many_files.py. They are
written like scenarios.py (Win32 form, DOS code page); run.py runs them.
Some rows are Linux-only, for a reason given with each: Wine does not
deliver what they need to the Win32 program.
"""

import os
import shutil
import socket
import stat
import subprocess
from dataclasses import dataclass, field

from scenarios import T_OLD, Dir, Scenario, noise, write_file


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

BIG = noise(200_000, 1)
SEVERAL_CHUNKS = noise(4 << 20, 3)

# In the output of a row: one progress line whatever its percentage (the
# Win32 chunk follows the stack left), or those of a whole file.
ONE_STEP = b"{step}"
ALL_STEPS = b"{steps}"
