"""The end-to-end rows of runs interrupted in the middle of a file (the paced
program, stopped between two chunks): Ctrl-C, SIGTERM and SIGHUP leave no
part of a copy and an older copy whole, during a copy or a compare.
"""

import signal

from fault_support import ALL_STEPS, ONE_STEP, SEVERAL_CHUNKS, FaultScenario, Interrupt, Then
from scenarios import (DATA_A, DATA_C, T_OLD, CopyOf, Dir, File, copied, name_line, numbered,
                       problem)


# Why a stop that comes after the file it cuts short has files after it runs
# with one worker.
STOP_MOMENT = "other workers finish the files after the one a stop cuts short"


# The status a shell gives a command killed by the signal.
KILLED_BY_SIGINT = 128 + signal.SIGINT
KILLED_BY_SIGHUP = 128 + signal.SIGHUP
KILLED_BY_SIGTERM = 128 + signal.SIGTERM

INTERRUPTED = b"Copie interrompue"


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
