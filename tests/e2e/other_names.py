"""The end-to-end rows of a destination reached by another name: hard links
at the destination and into the source, directories linked to their parent,
to the source or to a directory walked later, and under Wine names that
differ in case only or that are another file's short name.
"""

from fault_support import FaultScenario, HardLink, Link
from scenarios import (CYCLIC_COPY, DATA_A, DATA_B, DATA_C, EXISTS, T_OLD, CopyOf, Dir, File,
                       copied, not_copied, problem)


# The line of a source whose destination name reaches another file.
SHORT_NAME_REFUSED = not_copied(1, b"PAGE~DPA.HTM", rb"SRC\PAGE~DPA.HTM", rb"DST\PAGE~DPA.HTM",
                                EXISTS, rb"DST\PAGE~DPA.HTM")


OTHER_NAMES = [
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
]
