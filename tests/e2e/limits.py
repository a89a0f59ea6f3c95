"""The end-to-end rows of a run that meets the limits of its process: a file
size limit that stops a copy part-way or refuses a length, too few file
descriptors for the walk or for its workers.
"""

from fault_support import BIG, FaultScenario
from scenarios import (COMPARED, DATA_A, DATA_B, DATA_C, PROGRESS, CopyOf, Dir, File, Sparse,
                       copied, name_line, noise, not_copied, numbered, problem)


WRITE_FAILED = b"Ecriture impossible"
TOO_MANY_OPEN = b"Trop de fichiers ouverts"
TOO_LARGE = b"Fichier trop gros pour la destination"


LIMITS = [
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
]
