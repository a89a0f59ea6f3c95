"""The end-to-end rows of many files, eight workers: past 64 files the Windows
program runs as it does for any tree, its workers are threads. Problems in
the middle of such a tree give the lines, files and status that one worker
gives (the runner holds both to the same bytes).
"""

from fault_support import FaultScenario, Locked
from scenarios import (COMPARED, DATA_A, DATA_B, DATA_C, EXISTS, PERMISSION, PROGRESS, T_OLD,
                       CopyOf, Dir, File, copied, name_line, numbered, problem)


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
