"""The end-to-end rows of /V on a medium of its own (medium.py, Linux as
root): one that loses every write, whose copies differ three times and are
given up, and the same medium keeping its writes.
"""

from fault_support import BIG, MediumScenario
from scenarios import (COMPARED, DATA_B, DIFFERENT_FILES, PROGRESS, VERIFY_FAILED, CopyOf, Dir,
                       File, copied, name_line, numbered, problem)


# /V reads the copy back from the medium, not from what the system's cache
# remembers of it: on a medium that accepts writes and keeps none, each file
# is copied and read back three times, then given up.
def lost_three_times(name, source):
    return (name_line(name) + 3 * (PROGRESS + problem(DIFFERENT_FILES, source))
            + problem(VERIFY_FAILED, source))


MEDIUM_TREE = {"SRC/A.DAT": File(BIG), "SRC/B.TXT": File(DATA_B)}


READ_BACK = [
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
]
