"""The end-to-end rows of what is in a file's place at the destination and is
no file: a fifo, a socket, a device (refused, replaced by /R, no kept copy
for /Z) and a directory.
"""

from fault_support import Device, FaultScenario, Fifo, Socket
from scenarios import (DATA_A, DATA_B, DATA_C, EXISTS, PERMISSION, T_OLD, CopyOf, File, copied,
                       not_copied)


NOT_FILES = [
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
]
