"""The end-to-end rows of names and paths: every name a host holds is copied
to the same name, "\\" in a Linux name included and letters beyond any ANSI
code page on Win32, names like options too; paths past 260 characters work,
up to the longest the program builds, and a path too long for the host is
said so; the same pattern picks the same names on both hosts.

Rows whose names are ASCII are written like scenarios.py. Rows with other
names give both outputs: the Win32 one in the DOS code page of the console,
437 under Wine's C locale (a character it has no byte for reads "?"), the
Linux one in UTF-8.
"""

import os

from fault_support import Computed, FaultScenario
from scenarios import (COMPARED, DATA_A, DATA_B, DATA_C, DIR_1019, FILE_NOT_FOUND, PATH_TOO_LONG,
                       T_OLD, TWO_FILES, CopyOf, Dir, File, Scenario, copied, long_directory,
                       problem)


def on_linux(text):
    """A catalogue text as the Linux program prints it."""
    return text.decode("cp850").encode("utf-8")


def shown(host, path):
    """A path ("/" separators) as `host` prints it."""
    if host == "win32":
        return path.replace("/", "\\").encode("cp437", errors="replace")
    return path.encode("utf-8")


def delivery_order(names):
    """The order of both searches: ASCII letters without case, then bytes."""
    return sorted(names, key=lambda name: (name.encode().lower(), name.encode()))


def listing(host, names, source, target, first=1):
    """The lines of copies of `names` from the directory `source` into
    `target`, numbered from `first`."""
    out = b""
    for count, name in enumerate(delivery_order(names), first):
        out += copied(count, shown(host, name), shown(host, source + "/" + name),
                      shown(host, target + "/" + name))
    return out


def both_hosts(name, args, out, status=0, **fields):
    """A row whose output is written once for each host by `out(host)`."""
    return Scenario(name, args, out("win32"), status, out_linux=out("linux"), **fields)


def copies_of(names, source, target):
    changes = {target: Dir()}
    for name in names:
        changes[target + "/" + name] = CopyOf(source + "/" + name)
    return changes


# --- names beyond the ANSI code page, and odd ones -------------------------------------

# A photo folder's names: Cyrillic, CJK, an emoji (two UTF-16 units), accents.
WIDE_NAMES = ["\u0416\u0443\u043a.jpg", "\u5199\u771f.jpg", "\U0001F600.png",
              "R\u00e9sum\u00e9.txt"]
ODD_NAMES = [" lead.TXT", "%s%n%x.TXT", "-x.TXT", "100%.TXT", "a  b.TXT", "\u00e9t\u00e9.txt",
             "\u0436.txt", "\u20ac.txt"]
EVERY_NAME = WIDE_NAMES + ODD_NAMES
CYRILLIC = WIDE_NAMES[0]
PHOTOS = "\u0424\u043e\u0442\u043e"  # a directory named in Cyrillic

NAMED_TREE = {"SRC/" + name: File(name.encode()) for name in EVERY_NAME}
NAMED_COPY = {"DST/" + name: File(name.encode(), T_OLD) for name in EVERY_NAME}

WIDE_ROWS = [
    both_hosts("names beyond the ANSI code page, %, blanks, a dash: the same names",
               ["SRC", "DST"], lambda host: listing(host, EVERY_NAME, "SRC", "DST"),
               tree=NAMED_TREE, changes=copies_of(EVERY_NAME, "SRC", "DST")),
    Scenario("compare over a copy of those names: all equal, status 0",
             ["SRC", "DST", "/C"], COMPARED * len(EVERY_NAME),
             tree={**NAMED_TREE, **NAMED_COPY}),
    both_hosts("a plain name in Cyrillic as the argument",
               ["SRC\\" + CYRILLIC, "DST"],
               lambda host: listing(host, [CYRILLIC], "SRC", "DST"),
               tree=NAMED_TREE, changes=copies_of([CYRILLIC], "SRC", "DST")),
    both_hosts("/S into a subdirectory named in Cyrillic",
               ["SRC", "DST", "/S"],
               lambda host: listing(host, WIDE_NAMES, "SRC/" + PHOTOS, "DST/" + PHOTOS),
               tree={"SRC/%s/%s" % (PHOTOS, name): File(name.encode()) for name in WIDE_NAMES},
               changes={"DST": Dir(),
                        **copies_of(WIDE_NAMES, "SRC/" + PHOTOS, "DST/" + PHOTOS)}),
]


# --- "\" in a Linux name ----------------------------------------------------------------

# A file named x\y beside a directory x holding y: two files, never one.
BACKSLASH_TREE = {"src/x/y": File(DATA_A), "src/x\\y": File(DATA_B)}


def linux_row(name, args, out, status=0, **fields):
    return Scenario(name, args, b"", status, out_linux=out, args_linux=args, hosts=("linux",),
                    **fields)


BACKSLASH_ROWS = [
    linux_row("a name holding a backslash is copied to itself, not over x/y",
              ["src", "dst"],
              copied(1, b"x\\y", b"src/x\\y", b"dst/x\\y"),
              tree={**BACKSLASH_TREE, "dst/x/y": File(DATA_C, T_OLD)},
              changes={"dst/x\\y": CopyOf("src/x\\y")}),
    linux_row("/S: the name holding a backslash and the directory it reads like",
              ["src", "dst", "/S"],
              copied(1, b"x\\y", b"src/x\\y", b"dst/x\\y")
              + copied(2, b"y", b"src/x/y", b"dst/x/y"),
              tree=BACKSLASH_TREE,
              changes={"dst": Dir(), "dst/x\\y": CopyOf("src/x\\y"), "dst/x": Dir(),
                       "dst/x/y": CopyOf("src/x/y")}),
    # x/y holds what x\y holds: read as x/y, x\y would seem copied.
    linux_row("/C compares the name holding a backslash with its own copy",
              ["src", "dst", "/C"],
              problem(on_linux(FILE_NOT_FOUND), b"src/x\\y"), 2,
              tree={**BACKSLASH_TREE, "dst/x/y": File(DATA_B, T_OLD)}),
    linux_row("/C /S over a faithful copy: status 0",
              ["src", "dst", "/C", "/S"], COMPARED * 2,
              tree={**BACKSLASH_TREE, "dst/x\\y": File(DATA_B, T_OLD),
                    "dst/x/y": File(DATA_A, T_OLD)}),
    linux_row("a backslash in a path argument is part of a name",
              ["src/x\\y", "dst"],
              copied(1, b"x\\y", b"src/x\\y", b"dst/x\\y"),
              tree=BACKSLASH_TREE, changes={"dst": Dir(), "dst/x\\y": CopyOf("src/x\\y")}),
    linux_row("a source directory and a destination whose names hold a backslash",
              ["a\\b", "c\\d"],
              copied(1, b"f.txt", b"a\\b/f.txt", b"c\\d/f.txt"),
              tree={"a\\b/f.txt": File(DATA_C)},
              changes={"c\\d": Dir(), "c\\d/f.txt": CopyOf("a\\b/f.txt")}),
]


# --- paths past 260 characters, and too long for the host --------------------------------

L250 = "L" * 250
M250 = "M" * 250
N256 = "N" * 256

# The longest paths the program can build: 1023-character words leave room
# for a 1019-character directory, and /S adds two names.
DEST_1019 = "D/" + long_directory(1017)
NAME_250 = "N" * 246 + ".TXT"
SUB_250 = "S" * 250


def long_source_and_destination(absolute):
    """Absolute paths of more than 500 characters on both sides."""
    source = absolute + "\\S\\" + L250
    target = absolute + "\\D\\" + M250 + "\\DST"
    return Scenario(
        "a source directory and a destination past 500 characters",
        [source, target],
        copied(1, b"A.TXT", (source + "\\A.TXT").encode(), (target + "\\A.TXT").encode()),
        tree={"S/%s/A.TXT" % L250: File(DATA_A), "D/" + M250: Dir()},
        changes={"D/%s/DST" % M250: Dir(),
                 "D/%s/DST/A.TXT" % M250: CopyOf("S/%s/A.TXT" % L250)})


def long_pattern(absolute):
    source = absolute + "\\S\\" + L250
    return Scenario(
        "a source pattern past 260 characters",
        [source + "\\*.TXT", "DST", "/C"],
        COMPARED,
        tree={"S/%s/A.TXT" % L250: File(DATA_A), "S/%s/B.DAT" % L250: File(DATA_B),
              "DST/A.TXT": File(DATA_A, T_OLD)})


LENGTH_ROWS = [
    Computed("a source directory and a destination past 500 characters", ("linux", "win32"),
             long_source_and_destination),
    Computed("a source pattern past 260 characters", ("linux", "win32"), long_pattern),
    Scenario("a destination of about 300 characters is made and filled",
             ["SRC", "D\\%s\\DST" % M250, "/S"],
             copied(1, b"A.TXT", b"SRC\\A.TXT", ("D\\%s\\DST\\A.TXT" % M250).encode())
             + copied(2, b"B.TXT", b"SRC\\SUB\\B.TXT",
                      ("D\\%s\\DST\\SUB\\B.TXT" % M250).encode()),
             tree={"SRC/A.TXT": File(DATA_A), "SRC/SUB/B.TXT": File(DATA_B), "D/" + M250: Dir()},
             changes={"D/%s/DST" % M250: Dir(), "D/%s/DST/A.TXT" % M250: CopyOf("SRC/A.TXT"),
                      "D/%s/DST/SUB" % M250: Dir(),
                      "D/%s/DST/SUB/B.TXT" % M250: CopyOf("SRC/SUB/B.TXT")}),
    Scenario("a destination name too long for the host: said with its path",
             ["SRC", "DST\\" + N256],
             problem(PATH_TOO_LONG, ("DST\\" + N256).encode()), 2,
             tree={**TWO_FILES, "DST": Dir()}),
    Scenario("a source directory name too long for the host: said with its path",
             ["SRC\\%s\\*.TXT" % N256, "DST"],
             problem(PATH_TOO_LONG, ("SRC\\" + N256).encode()), 2, tree=TWO_FILES),
    Scenario("a plain source name too long for the host: said with its path",
             ["SRC\\" + N256, "DST"],
             problem(PATH_TOO_LONG, ("SRC\\" + N256).encode()), 2, tree=TWO_FILES),
    FaultScenario("the longest paths the program builds, about 1520 characters",
                  [DIR_1019.replace("/", "\\"), DEST_1019.replace("/", "\\"), "/S"],
                  copied(1, b"A.TXT", DIR_1019.replace("/", "\\").encode() + rb"\A.TXT",
                         DEST_1019.replace("/", "\\").encode() + rb"\A.TXT")
                  + copied(2, NAME_250.encode(),
                           ("%s\\%s\\%s" % (DIR_1019, SUB_250, NAME_250)).replace(
                               "/", "\\").encode(),
                           ("%s\\%s\\%s" % (DEST_1019, SUB_250, NAME_250)).replace(
                               "/", "\\").encode()),
                  tree={DIR_1019 + "/A.TXT": File(DATA_A),
                        "%s/%s/%s" % (DIR_1019, SUB_250, NAME_250): File(DATA_B),
                        os.path.dirname(DEST_1019): Dir()},
                  changes={DEST_1019: Dir(), DEST_1019 + "/A.TXT": CopyOf(DIR_1019 + "/A.TXT"),
                           DEST_1019 + "/" + SUB_250: Dir(),
                           "%s/%s/%s" % (DEST_1019, SUB_250, NAME_250):
                           CopyOf("%s/%s/%s" % (DIR_1019, SUB_250, NAME_250))}),
]


# --- the same pattern picks the same names on both hosts -----------------------------------

# page.html has an 8.3 alias ending in .HTM under Win32; README has no dot.
PATTERN_TREE = {"P/" + name: File(name.encode()) for name in
                ["page.html", "page.htm", "README", "a.txt", "AB.TXT", "x.y.z", ".profile"]}
PATTERN_CASES = [
    ("*.HTM", ["page.htm"]),
    ("*.", ["README"]),
    ("*.*", ["page.html", "page.htm", "README", "a.txt", "AB.TXT", "x.y.z", ".profile"]),
    ("?.TXT", ["a.txt"]),
    ("*.H*", ["page.html", "page.htm"]),
    ("*.Z", ["x.y.z"]),
    ("README.", ["README"]),
    # Plain names, in another case than the file's: found as the search finds them.
    ("PAGE.HTM", ["page.htm"]),
    ("A.TXT", ["a.txt"]),
]


def pattern_row(pattern, names):
    return Scenario("the same names on both hosts: %s" % pattern, ["P\\" + pattern, "DST"],
                    listing("win32", names, "P", "DST"), tree=PATTERN_TREE,
                    changes=copies_of(names, "P", "DST"))


PATTERN_ROWS = [pattern_row(pattern, names) for pattern, names in PATTERN_CASES] + [
    Scenario("the same names on both hosts: a plain name that is not there",
             ["P\\PAGE~1.HTM", "DST"], problem(FILE_NOT_FOUND, b"P\\PAGE~1.HTM"), 2,
             tree=PATTERN_TREE),
]


# --- trailing dots and blanks on Win32 ---------------------------------------------------

# Windows reads a typed path without the trailing dots and blanks of its
# names; a name read from a directory keeps them, as the file system has it.
TYPED_ROWS = [
    Scenario("Win32: a typed destination OUTDOT. is the directory OUTDOT",
             ["SRC", "OUTDOT."],
             copied(1, b"A.TXT", b"SRC\\A.TXT", b"OUTDOT\\A.TXT"),
             tree={"SRC/A.TXT": File(DATA_A)},
             changes={"OUTDOT": Dir(), "OUTDOT/A.TXT": CopyOf("SRC/A.TXT")},
             hosts=("win32",)),
    Scenario("Win32: typed SRC. and 'OUTSP ' are SRC and OUTSP; /C then finds OUTSP",
             ["SRC.", "OUTSP ", "/C"],
             COMPARED,
             tree={"SRC/A.TXT": File(DATA_A), "OUTSP/A.TXT": File(DATA_A, T_OLD)},
             hosts=("win32",)),
    Scenario("Win32: a file a. read from the source is copied as a.",
             ["SRC", "OUTDOT.", "/S"],
             copied(1, b"a.", b"SRC\\a.", b"OUTDOT\\a.")
             + copied(2, b"b. ", b"SRC\\x.\\b. ", b"OUTDOT\\x.\\b. "),
             tree={"SRC/a.": File(DATA_A), "SRC/x./b. ": File(DATA_B)},
             changes={"OUTDOT": Dir(), "OUTDOT/a.": CopyOf("SRC/a."), "OUTDOT/x.": Dir(),
                      "OUTDOT/x./b. ": CopyOf("SRC/x./b. ")},
             hosts=("win32",)),
    # Every byte is a name's on Linux: the dot stays.
    Scenario("Linux: a typed destination OUTDOT. keeps its dot",
             ["SRC", "OUTDOT."],
             copied(1, b"A.TXT", b"SRC\\A.TXT", b"OUTDOT.\\A.TXT"),
             tree={"SRC/A.TXT": File(DATA_A)},
             changes={"OUTDOT.": Dir(), "OUTDOT./A.TXT": CopyOf("SRC/A.TXT")},
             hosts=("linux",)),
]


NAMES = WIDE_ROWS + BACKSLASH_ROWS + LENGTH_ROWS + PATTERN_ROWS + TYPED_ROWS + [
    FaultScenario("source and destination named like options",
                  [r".\-SRC", r".\-DST"],
                  copied(1, b"-A.TXT", rb".\-SRC\-A.TXT", rb".\-DST\-A.TXT"),
                  tree={"-SRC/-A.TXT": File(DATA_A)},
                  changes={"-DST": Dir(), "-DST/-A.TXT": CopyOf("-SRC/-A.TXT")}),
    # Wine reports a dot-file as hidden whatever its attributes are set to.
    Scenario("/R over an existing dot-file",
             ["SRC", "DST", "/R"],
             copied(1, b".bashrc", b"SRC\\.bashrc", b"DST\\.bashrc"),
             tree={"SRC/.bashrc": File(DATA_A), "DST/.bashrc": File(DATA_C, T_OLD)},
             changes={"DST/.bashrc": CopyOf("SRC/.bashrc")}),
]
