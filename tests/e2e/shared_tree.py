"""The end-to-end rows that read the shared source tree, which several rows
read and no run may change (run.py makes it once and checks it after the
last row): a verified copy, a compare with a different copy, /Z over part
of a copy.
"""

from fault_support import FaultScenario
from scenarios import (COMPARED, DATA_A, DATA_B, DATA_C, DIFFERENT_FILES, EXISTS, FILE_NOT_FOUND,
                       PATH_NOT_FOUND, PROGRESS, T_OLD, Dir, File, copied, name_line, not_copied,
                       numbered, problem)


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


SHARED_ROWS = [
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
