"""The end-to-end rows of what cannot be read or written: a fifo among the
sources, directories that cannot be written, read or searched, links in
the destination's places, a running program at the destination, a
destination /Z cannot read, names ext4 stores that a directory or a
read-only copy holds; and the hour the clocks go back.
"""

import calendar

from fault_support import FaultScenario, Fifo, Link, Locked, Running
from scenarios import (COMPARED, DATA_A, DATA_B, DATA_C, EXISTS, MKDIR_FAILED, PERMISSION, T_OLD,
                       CopyOf, Dir, File, copied, not_copied, problem)


# The night the clocks of Paris went back from 03:00 to 02:00: the local
# times from 02:00 to 03:00 came twice, an hour apart.
FIRST_02_30 = calendar.timegm((2024, 10, 27, 0, 30, 7)) * 1_000_000_000 + 500_000_000
SECOND_02_30 = calendar.timegm((2024, 10, 27, 1, 30, 7)) * 1_000_000_000 + 500_000_000


def linux_form(win32_bytes):
    """Output of the Win32 form as the Linux program prints it."""
    return win32_bytes.replace(b"\\", b"/").decode("cp850").encode("utf-8")


ACCESS = [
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
]
