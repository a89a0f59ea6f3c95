"""The end-to-end rows of sources that are not what the walk found: a file of
several chunks among small ones, sources whose length is not what they
yield (files of /proc and /sys, a file that grows or shrinks while it is
copied), and files and directories that vanish during the walk.
"""

import os
import re
import shutil

from fault_support import SEVERAL_CHUNKS, Computed, FaultScenario, Gone, Hold, Link
from scenarios import (DATA_A, DATA_B, DATA_C, FILE_NOT_FOUND, PROGRESS, T_SOURCE, CopyOf, Dir,
                       File, copied, name_line, noise, not_copied, numbered, problem)


# Why a held row whose action changes the walk ahead runs with one worker.
HELD_WALK = "the walk goes on while the first file is held"

# Two chunks, the first of them whole: a held copy is held between them.
TWO_CHUNKS = noise(600_000, 2)
TWO_CHUNKS_STEPS = b"87.4%  \r100.0%  \r"
GROWTH = noise(4000, 4)

READ_ERROR = b"Erreur lecture"

PROC_FILE = "/proc/version"  # length 0, yields the kernel's version
SYS_FILE = "/sys/devices/system/cpu/online"  # length 4096, yields a few bytes


def keep_time(path):
    os.utime(path, ns=(T_SOURCE, T_SOURCE))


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


SOURCES = [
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

]
