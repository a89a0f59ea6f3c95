"""The end-to-end table: one row per run of the program.

Every row is written for the Win32 program: paths with "\\", texts in the DOS
code page (e acute 0x82, e grave 0x8A, a grave 0x85). The runner derives the
Linux form ("/" and UTF-8). Fixture and expectation keys are paths relative
to the row's directory, which is the working directory of the run; "{ABS}" in
arguments and output stands for that directory as an absolute path (on drive
Z: under Wine).
"""

import os
import random
import time
from dataclasses import dataclass, field


def local_ns(year, month, day, hour, minute, second, fraction_ns=0):
    stamp = time.mktime((year, month, day, hour, minute, second, 0, 0, -1))
    return int(stamp) * 1_000_000_000 + fraction_ns


# An odd second with a fraction, so that a copy must round down.
T_SOURCE = local_ns(2021, 3, 4, 5, 6, 7, 500_000_000)
T_OLD = local_ns(2019, 11, 12, 13, 14, 15)


@dataclass(frozen=True)
class File:
    data: bytes
    mtime_ns: int = T_SOURCE
    readonly: bool = False


@dataclass(frozen=True)
class Sparse:
    """A file of `length` bytes with data only in `pieces`, (offset, bytes)
    pairs: holes elsewhere, where the file system has them."""
    length: int
    pieces: tuple
    mtime_ns: int = T_SOURCE
    readonly: bool = False

    @property
    def data(self):
        whole = bytearray(self.length)
        for offset, piece in self.pieces:
            whole[offset:offset + len(piece)] = piece
        return bytes(whole)

    def make(self, full):
        with open(full, "wb") as f:
            for offset, piece in self.pieces:
                f.seek(offset)
                f.write(piece)
            f.truncate(self.length)
        os.utime(full, ns=(self.mtime_ns, self.mtime_ns))

    def value(self, tree):
        return ("file", self.data, self.mtime_ns, self.readonly)


@dataclass(frozen=True)
class Dir:
    pass


@dataclass(frozen=True)
class CopyOf:
    """A copy of a fixture file: its bytes, its time rounded down to an even
    second, writable."""
    source: str


@dataclass
class Scenario:
    name: str
    args: list
    out: bytes
    status: int = 0
    tree: dict = field(default_factory=dict)
    # What the run adds or rewrites; every other path must stay as the
    # fixture made it, and no path outside the two may exist afterwards.
    changes: dict = field(default_factory=dict)
    hosts: tuple = ("linux", "win32")
    # The Linux output as it stands, for rows whose file names are not ASCII
    # (name bytes are printed unconverted, texts in UTF-8).
    out_linux: bytes = None
    # Instead of out, for Linux-only rows: a regex, Linux form.
    out_pattern: bytes = None
    # The Linux arguments as they stand, for rows whose names hold a "\".
    args_linux: list = None
    # Why the row runs with one worker only, when it must: the runner runs
    # every other row with each worker count and wants the same from all.
    one_worker: str = None
    # Environment variables of the run, over the worker count's.
    env: dict = None


# Bytes that a text-mode stream would change: CR LF, a lone LF, Ctrl-Z, NUL.
DATA_A = b"alpha\r\nline two\n\x1a\x00\xff end"
DATA_B = b"bravo\n"
DATA_C = b"charlie \x00 charlie"


# --- console lines -----------------------------------------------------------

PROGRESS = b"100.0%  \r"
COMPARED = b"C100.0%  \r"


def name_line(name):
    return b" " * 10 + name + b"\r"


def numbered(count, source, target):
    return b"%d: %s -> %s" % (count, source, target) + b" " * 9 + b"\n"


def copied(count, name, source, target, progress=PROGRESS):
    return name_line(name) + progress + numbered(count, source, target)


def problem(text, path):
    return text + b": " + path + b"\n"


def not_copied(count, name, source, target, text, path=None):
    """A file the run does not copy: its name line, `text` about `path` (by
    default its source), its numbered line."""
    return name_line(name) + problem(text, source if path is None else path) + numbered(
        count, source, target)


# Catalogue texts, French in the DOS code page.
FILE_NOT_FOUND = b"Fichier non trouv\x82"
PATH_NOT_FOUND = b"Chemin non trouv\x82"
PERMISSION = b"Permission refus\x82e"
EXISTS = b"Le fichier existe d\x82j\x85"
DIFFERENT_SIZES = b"Tailles diff\x82rentes"
DIFFERENT_FILES = b"Fichiers diff\x82rents"
MKDIR_FAILED = b"Impossible de cr\x82er le r\x82pertoire"
PATH_TOO_LONG = b"Chemin trop long"
SAME_FILE = b"Source et destination identiques"
VERIFY_FAILED = b"V\x82rification \x82chou\x82e"
EMPTY_ARGUMENT = b"Argument vide"
UNKNOWN_OPTION = b"Option inconnue"
TOO_MANY_PATHS = b"Trop de chemins"
CYCLIC_COPY = b"Copie cyclique"

HELP_FRENCH = (
    b"MIRVEL.EXE version 32 bits - Oct 18 1998\n"
    b"   (English-speaking users: use the /E option)\n"
    b"\n"
    b"Copie et comparaison de fichers.\n"
    b"\n"
    b"Syntaxe: MIRVEL fichiers_source r\x82pertoire_destination options\n"
    b"Options:\n"
    b"/? ou /H: affiche cet \x82cran d'aide\n"
    b"/S: traite les sous-r\x82pertoires\n"
    b"/C: compare seulement\n"
    b"/Z: n'\x82crase pas les fichiers existant d\x82j\x85\n"
    b"/R: \x82crase tout, y compris les fichiers en lecture seule, cach\x82s, ou syst\x8ame\n"
    b"/V: V\x82rifie apr\x8as copie\n"
)

HELP_ENGLISH = (
    b"MIRVEL.EXE 32-bit version - Oct 18 1998\n"
    b"\n"
    b"Copy and/or compare files.\n"
    b"\n"
    b"Syntax: MIRVEL source_files destination_directory options\n"
    b"Options:\n"
    b"/? or /H: print this help screen\n"
    b"/S: process subdirectories\n"
    b"/C: compare only\n"
    b"/Z: don't overwrite existing files\n"
    b"/R: overwrite all, including read-only/system/hidden files\n"
    b"/V: verify after copy\n"
)


# Then a line for each option beyond that screen, on both hosts.
ADDED_FRENCH = (
    b"/D: ne copie que les fichiers chang\x82s (longueur, date ou heure)\n"
    b"/T: traite les sous-r\x82pertoires \x85 tous les niveaux (un motif ne filtre que le "
    b"r\x82pertoire source)\n"
)
ADDED_ENGLISH = (
    b"/D: copy only the files that changed (length, date or time)\n"
    b"/T: process subdirectories at every depth (a pattern filters the source directory only)\n"
)


# The Linux program's help goes on with its own forms (DOS code page here).
LINUX_FORMS_FRENCH = (
    b"\n"
    b"Sous Linux:\n"
    b"-s -c -z -r -v -d -t -e -h: les options /S /C /Z /R /V /D /T /E /H, \x85 grouper (-sv)\n"
    b"--help: affiche cet \x82cran d'aide\n"
    b"--version: affiche la version du programme\n"
    b"--jobs=N: N fichiers \x85 la fois, de 1 \x85 64 (ou MIRVEL_JOBS=N)\n"
    b"--: les arguments suivants sont des chemins\n"
)
LINUX_FORMS_ENGLISH = (
    b"\n"
    b"On Linux:\n"
    b"-s -c -z -r -v -d -t -e -h: the options /S /C /Z /R /V /D /T /E /H, grouped at will (-sv)\n"
    b"--help: print this help screen\n"
    b"--version: print the program's version\n"
    b"--jobs=N: N files at a time, 1 to 64 (or MIRVEL_JOBS=N)\n"
    b"--: the arguments after it are paths\n"
)


def help_row(name, args, english=False, status=0, **fields):
    """The help screen, byte for byte the same on Win32, with the Linux
    forms after it on Linux. Status 0 when it was asked for, 2 when it
    stands for a command line that named no source."""
    text = (HELP_ENGLISH + ADDED_ENGLISH) if english else (HELP_FRENCH + ADDED_FRENCH)
    forms = LINUX_FORMS_ENGLISH if english else LINUX_FORMS_FRENCH
    return Scenario(name, args, text, status,
                    out_linux=(text + forms).decode("cp850").encode("utf-8"), **fields)


# --- fixtures used by several rows -------------------------------------------

# The Linux program's chunk; the Win32 one's is a little smaller and depends
# on the stack.
CHUNK_LINUX = 512 * 1024


def progress_lines(length, chunk, marker=b""):
    """The progress lines of a file of `length` bytes in chunks of `chunk`."""
    lines = b""
    done = 0
    while done < length:
        done = min(length, done + chunk)
        lines += marker + b"%.1f%%  \r" % (done * 100 / length)
    return lines


def noise(length, seed):
    return random.Random(seed).randbytes(length)


def write_file(path, data, mtime_ns=T_SOURCE):
    """`data` at `path`, its directory made first, last written at `mtime_ns`."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, ns=(mtime_ns, mtime_ns))


AROUND_CHUNK = [0, 1, CHUNK_LINUX - 1, CHUNK_LINUX, CHUNK_LINUX + 1, 2 * CHUNK_LINUX + 1]

# Holes at the start, across chunk edges, around small islands and at the end.
SPARSE_SMALL = Sparse(400_000, ((16_389, b"island"), (399_990, b"last bytes")))
SPARSE_CHUNKS = Sparse(3 * CHUNK_LINUX + 100, (
    (CHUNK_LINUX - 10, b"across the first edge"), (CHUNK_LINUX + 70_000, b"island"),
    (CHUNK_LINUX + 90_000, b"another"), (3 * CHUNK_LINUX + 95, b"end.")))

# Why a row sets the worker count itself.
OWN_COUNT = "the row sets the worker count"

TWO_FILES = {"SRC/A.TXT": File(DATA_A), "SRC/B.TXT": File(DATA_B)}

WITH_SUB = {"SRC/A.TXT": File(DATA_A), "SRC/SUB/B.TXT": File(DATA_B)}
WITH_SUB_COPIED = {
    "DST": Dir(),
    "DST/A.TXT": CopyOf("SRC/A.TXT"),
    "DST/SUB": Dir(),
    "DST/SUB/B.TXT": CopyOf("SRC/SUB/B.TXT"),
}
WITH_SUB_VERIFIED = (
    copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", PROGRESS + COMPARED)
    + copied(2, b"B.TXT", rb"SRC\SUB\B.TXT", rb"DST\SUB\B.TXT", PROGRESS + COMPARED)
)

COMPARE_TREE = {
    "SRC/A.TXT": File(DATA_A),
    "SRC/B.TXT": File(b"same length, one byte \x00ff"),
    "SRC/C.TXT": File(DATA_C),
    "SRC/D.TXT": File(DATA_B),
    "SRC/E.TXT": File(DATA_B),
    "SRC/SUB/F.TXT": File(DATA_B),
    "DST/A.TXT": File(DATA_A, T_OLD),
    "DST/B.TXT": File(b"same length, one byte \x00fF", T_OLD),
    "DST/C.TXT": File(DATA_C[:-1], T_OLD),
    "DST/E.TXT": File(DATA_B + b"!", T_OLD),
}

def long_directory(length):
    """A directory path of exactly `length` characters, in levels that each
    fit a file name."""
    levels = []
    left = length
    while left > 0:
        part = min(250, left)
        if left - part == 1:  # no level of length 0 after a separator
            part -= 2
        levels.append("L" * part)
        left -= part + 1
    path = "/".join(levels)
    assert len(path) == length, len(path)
    return path


DIR_1019 = long_directory(1019)
DIR_1020 = long_directory(1020)

# An earlier copy, read-only, that only a run with /R would overwrite: a
# command line taken wrongly shows in it.
BACKED_UP = {**TWO_FILES, "DST/A.TXT": File(DATA_C, T_OLD, readonly=True)}


def refused_option(word, english=False):
    """A Linux row: `word` among a valid source and destination is refused by
    name, status 2, and nothing is touched."""
    args = ["SRC", "DST", word] + (["-e"] if english else [])
    text = b"Unknown option" if english else UNKNOWN_OPTION
    return Scenario("%s refused, nothing touched" % word, args,
                    problem(text, word.encode()), 2, tree=BACKED_UP, hosts=("linux",))


SCENARIOS = [
    # --- help and command line -----------------------------------------------
    # A script whose variables are unset names no source: the backup did not
    # run, and its status must say so.
    help_row("no argument: French help, status 2", [], status=2),
    help_row("/E alone: English help, status 2", ["/E"], english=True, status=2),
    help_row("/? with /e: English help, status 0", ["/?", "/e"], english=True),
    help_row("/? alone: French help, status 0", ["/?"]),
    help_row("options only (unset source and destination): help, status 2", ["/S", "/C"],
             status=2),
    help_row("/S alone: help, status 2, nothing touched", ["/S"], status=2, tree=TWO_FILES),
    help_row("/H with a valid source and destination touches nothing, status 0",
             ["SRC", "DST", "/H"], tree=TWO_FILES),
    help_row("--help: French help and the Linux forms, status 0", ["--help"], hosts=("linux",)),
    help_row("-e? sets both letters: English help and the Linux forms", ["-e?"], english=True,
             hosts=("linux",)),
    Scenario("source word of 1024 characters refused",
             ["A" * 1024, "DST"], problem(PATH_TOO_LONG, b"A" * 1024), 2, tree=TWO_FILES),
    Scenario("destination word of 1024 characters refused, English",
             ["SRC", "D" * 1024, "/E"], problem(b"Path too long", b"D" * 1024), 2,
             tree=TWO_FILES),
    Scenario("destination word of 1023 characters taken, a name too long for the host",
             ["SRC", "D" * 1023], problem(PATH_TOO_LONG, b"D" * 1023), 2, tree=TWO_FILES),
    Scenario("empty source argument refused, nothing touched",
             ["", "BK", "/S"], problem(EMPTY_ARGUMENT, b"1"), 2,
             tree={"BK/A.TXT": File(DATA_A), "BK/SUB/B.TXT": File(DATA_B)}),
    Scenario("empty destination argument refused, English, nothing touched",
             ["SRC", "", "/E"], problem(b"Empty argument", b"2"), 2, tree=TWO_FILES),
    Scenario("an argument with quotes and blanks is one directory name",
             ["SRC", "DST 'x' Y"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST 'x' Y\A.TXT"),
             tree={"SRC/A.TXT": File(DATA_A)},
             changes={"DST 'x' Y": Dir(), "DST 'x' Y/A.TXT": CopyOf("SRC/A.TXT")}),
    Scenario("double quotes inside an argument are part of the name",
             ["SRC", 'out "x" dir'],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb'out "x" dir\A.TXT'),
             tree={"SRC/A.TXT": File(DATA_A)},
             changes={'out "x" dir': Dir(), 'out "x" dir/A.TXT': CopyOf("SRC/A.TXT")},
             hosts=("linux",)),
    Scenario("an unbalanced quote never splits an argument: one source, no destination",
             ['src" dst'],
             copied(1, b"A.TXT", rb'src" dst\A.TXT', b"A.TXT"),
             tree={'src" dst/A.TXT': File(DATA_A)},
             changes={"A.TXT": CopyOf('src" dst/A.TXT')},
             hosts=("linux",)),
    Scenario("leading and trailing quotes are part of the names",
             ['"SRC', 'DST"'],
             copied(1, b"A.TXT", rb'"SRC\A.TXT', rb'DST"\A.TXT'),
             tree={'"SRC/A.TXT': File(DATA_A)},
             changes={'DST"': Dir(), 'DST"/A.TXT': CopyOf('"SRC/A.TXT')},
             hosts=("linux",)),
    refused_option("-dry"),
    refused_option("-n"),
    refused_option("-x"),
    refused_option("--dry-run", english=True),
    refused_option("--quiet"),
    refused_option("/x"),
    Scenario("--version: the program's version, nothing touched",
             ["SRC", "DST", "--version"], b"", tree=TWO_FILES,
             out_pattern=rb"mirvel [0-9]+\.[0-9]+\.[0-9]+\n", hosts=("linux",)),
    Scenario("after --, -s is the directory named -s",
             ["--", "-s", "DST"],
             copied(1, b"A.TXT", rb"-s\A.TXT", rb"DST\A.TXT"),
             tree={"-s/A.TXT": File(DATA_A)},
             changes={"DST": Dir(), "DST/A.TXT": CopyOf("-s/A.TXT")},
             hosts=("linux",)),
    Scenario("three paths (a pattern the shell expanded) refused, nothing touched",
             ["A.TXT", "B.TXT", "DST", "-s"], problem(TOO_MANY_PATHS, b"DST"), 2,
             tree={"A.TXT": File(DATA_A), "B.TXT": File(DATA_B), "DST": Dir()},
             hosts=("linux",)),
    Scenario("three words: the third is ignored",
             ["SRC", "DST", "THIRD"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
             + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT"),
             tree=TWO_FILES,
             changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT"),
                      "DST/B.TXT": CopyOf("SRC/B.TXT")},
             hosts=("win32",)),
    Scenario("drive alone as destination: the current directory of that drive",
             ["SRC", "Z:"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"Z:.\A.TXT")
             + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"Z:.\B.TXT"),
             tree=TWO_FILES,
             changes={"A.TXT": CopyOf("SRC/A.TXT"), "B.TXT": CopyOf("SRC/B.TXT")},
             hosts=("win32",)),
    Scenario("drive alone as source: the files of the current directory",
             ["Z:", "DST"],
             copied(1, b"A.TXT", rb"Z:.\A.TXT", rb"DST\A.TXT"),
             tree={"A.TXT": File(DATA_A), "DST": Dir()},
             changes={"DST/A.TXT": CopyOf("A.TXT")},
             hosts=("win32",)),

    # --- the number of workers ----------------------------------------------------
    Scenario("MIRVEL_JOBS=0 refused: one line, nothing touched",
             ["SRC", "DST"], problem(UNKNOWN_OPTION, b"MIRVEL_JOBS=0"), 2, tree=TWO_FILES,
             env={"MIRVEL_JOBS": "0"}, one_worker=OWN_COUNT),
    Scenario("MIRVEL_JOBS=65 refused, English",
             ["SRC", "DST", "/E"], problem(b"Unknown option", b"MIRVEL_JOBS=65"), 2,
             tree=TWO_FILES, env={"MIRVEL_JOBS": "65"}, one_worker=OWN_COUNT),
    Scenario("MIRVEL_JOBS that is no number refused",
             ["SRC", "DST"], problem(UNKNOWN_OPTION, b"MIRVEL_JOBS=4x"), 2, tree=TWO_FILES,
             env={"MIRVEL_JOBS": "4x"}, one_worker=OWN_COUNT),
    Scenario("MIRVEL_JOBS=64 taken",
             ["SRC", "DST"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
             + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT"),
             tree=TWO_FILES, env={"MIRVEL_JOBS": "64"}, one_worker=OWN_COUNT,
             changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT"),
                      "DST/B.TXT": CopyOf("SRC/B.TXT")}),
    Scenario("empty MIRVEL_JOBS refused",
             ["SRC", "DST"], problem(UNKNOWN_OPTION, b"MIRVEL_JOBS="), 2, tree=TWO_FILES,
             env={"MIRVEL_JOBS": ""}, one_worker=OWN_COUNT, hosts=("linux",)),
    Scenario("--jobs=0 refused",
             ["SRC", "DST", "--jobs=0"], problem(UNKNOWN_OPTION, b"--jobs=0"), 2, tree=TWO_FILES,
             hosts=("linux",)),
    Scenario("--jobs=3 wins over a wrong MIRVEL_JOBS",
             ["--jobs=3", "SRC", "DST"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
             + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT"),
             tree=TWO_FILES, env={"MIRVEL_JOBS": "0"}, one_worker=OWN_COUNT, hosts=("linux",),
             changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT"),
                      "DST/B.TXT": CopyOf("SRC/B.TXT")}),
    Scenario("--jobs=99 refused though MIRVEL_JOBS is right",
             ["SRC", "DST", "--jobs=99"], problem(UNKNOWN_OPTION, b"--jobs=99"), 2, tree=TWO_FILES,
             env={"MIRVEL_JOBS": "2"}, one_worker=OWN_COUNT, hosts=("linux",)),

    # --- copy ------------------------------------------------------------------
    Scenario("two files: the console output of the example",
             ["SRC", "DST"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
             + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT"),
             tree={**TWO_FILES, "DST": Dir()},
             changes={"DST/A.TXT": CopyOf("SRC/A.TXT"), "DST/B.TXT": CopyOf("SRC/B.TXT")}),
    Scenario("pattern, any case; empty file; missing destination created",
             [r"SRC\*.TXT", "DST"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
             + copied(2, b"b.txt", rb"SRC\b.txt", rb"DST\b.txt")
             + name_line(b"EMPTY.TXT") + numbered(3, rb"SRC\EMPTY.TXT", rb"DST\EMPTY.TXT"),
             tree={"SRC/A.TXT": File(DATA_A), "SRC/b.txt": File(DATA_B),
                   "SRC/C.DOC": File(DATA_C), "SRC/EMPTY.TXT": File(b"")},
             changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT"),
                      "DST/b.txt": CopyOf("SRC/b.txt"),
                      "DST/EMPTY.TXT": CopyOf("SRC/EMPTY.TXT")}),
    Scenario("/S: one level of subdirectories, empty one created, dot names taken",
             ["SRC", "DST", "/S"],
             copied(1, b".profile", rb"SRC\.profile", rb"DST\.profile")
             + copied(2, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
             + copied(3, b"C.TXT", rb"SRC\SUB\C.TXT", rb"DST\SUB\C.TXT"),
             tree={"SRC/.profile": File(DATA_B), "SRC/A.TXT": File(DATA_A),
                   "SRC/EMPTY": Dir(), "SRC/SUB/C.TXT": File(DATA_C),
                   "SRC/SUB/DEEP/D.TXT": File(DATA_B)},
             changes={"DST": Dir(), "DST/.profile": CopyOf("SRC/.profile"),
                      "DST/A.TXT": CopyOf("SRC/A.TXT"), "DST/EMPTY": Dir(),
                      "DST/SUB": Dir(), "DST/SUB/C.TXT": CopyOf("SRC/SUB/C.TXT")}),
    Scenario("/s with *.TXT: subdirectories unfiltered",
             [r"SRC\*.TXT", "DST", "/s"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT")
             + copied(2, b"C.DOC", rb"SRC\SUB\C.DOC", rb"DST\SUB\C.DOC"),
             tree={"SRC/A.TXT": File(DATA_A), "SRC/B.DOC": File(DATA_B),
                   "SRC/SUB/C.DOC": File(DATA_C)},
             changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT"), "DST/SUB": Dir(),
                      "DST/SUB/C.DOC": CopyOf("SRC/SUB/C.DOC")}),
    Scenario("files around the chunk size: one progress line a chunk, the same bytes",
             ["SRC", "DST"],
             b"".join(name_line(b"S%d.BIN" % i)
                      + progress_lines(length, CHUNK_LINUX)
                      + numbered(i + 1, rb"SRC\S%d.BIN" % i, rb"DST\S%d.BIN" % i)
                      for i, length in enumerate(AROUND_CHUNK)),
             tree={"SRC/S%d.BIN" % i: File(noise(length, i))
                   for i, length in enumerate(AROUND_CHUNK)},
             changes={"DST": Dir(), **{"DST/S%d.BIN" % i: CopyOf("SRC/S%d.BIN" % i)
                                       for i in range(len(AROUND_CHUNK))}},
             hosts=("linux",)),
    Scenario("files with holes: the same bytes, progress over the whole length, /V",
             ["SRC", "DST", "/V"],
             name_line(b"CHUNKS.BIN")
             + progress_lines(SPARSE_CHUNKS.length, CHUNK_LINUX)
             + progress_lines(SPARSE_CHUNKS.length, CHUNK_LINUX // 2, b"C")
             + numbered(1, rb"SRC\CHUNKS.BIN", rb"DST\CHUNKS.BIN")
             + copied(2, b"SMALL.BIN", rb"SRC\SMALL.BIN", rb"DST\SMALL.BIN",
                      PROGRESS + progress_lines(SPARSE_SMALL.length, CHUNK_LINUX // 2, b"C")),
             tree={"SRC/CHUNKS.BIN": SPARSE_CHUNKS, "SRC/SMALL.BIN": SPARSE_SMALL},
             changes={"DST": Dir(), "DST/CHUNKS.BIN": CopyOf("SRC/CHUNKS.BIN"),
                      "DST/SMALL.BIN": CopyOf("SRC/SMALL.BIN")},
             hosts=("linux",)),
    Scenario("a small file with holes: the same bytes",
             ["SRC", "DST"],
             copied(1, b"SMALL.BIN", rb"SRC\SMALL.BIN", rb"DST\SMALL.BIN"),
             tree={"SRC/SMALL.BIN": SPARSE_SMALL},
             changes={"DST": Dir(), "DST/SMALL.BIN": CopyOf("SRC/SMALL.BIN")}),
    Scenario("/Z keeps an existing file and still counts it, English",
             ["SRC", "DST", "/Z", "/E"],
             not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", b"File already exists",
                        rb"DST\A.TXT")
             + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT"),
             0,
             tree={**TWO_FILES, "DST/A.TXT": File(DATA_C, T_OLD)},
             changes={"DST/B.TXT": CopyOf("SRC/B.TXT")}),
    Scenario("/Z over a complete earlier copy: every file kept, status 0",
             ["SRC", "DST", "/Z"],
             not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", EXISTS, rb"DST\A.TXT")
             + not_copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT", EXISTS, rb"DST\B.TXT"),
             tree={**TWO_FILES, "DST/A.TXT": File(DATA_A, T_OLD), "DST/B.TXT": File(DATA_B, T_OLD)}),
    Scenario("trailing separators on source and destination: one separator in the paths",
             ["SRC\\", "DST\\\\"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT"),
             tree={"SRC/A.TXT": File(DATA_A)},
             changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT")}),
    Scenario("trailing separator on the source and on '.', with /S: one separator",
             ["SRC\\", ".\\", "/S"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb".\A.TXT")
             + copied(2, b"B.TXT", rb"SRC\SUB\B.TXT", rb".\SUB\B.TXT"),
             tree=WITH_SUB,
             changes={"A.TXT": CopyOf("SRC/A.TXT"), "SUB": Dir(),
                      "SUB/B.TXT": CopyOf("SRC/SUB/B.TXT")}),
    # A plain name is found in either case, a directory's too: the Linux
    # program shows the directory by the name it has.
    Scenario("a plain source name in another case than its directory's",
             [r"SRC\DIR.TXT", "DST"],
             copied(1, b"a", rb"SRC\DIR.TXT\a", rb"DST\a"),
             out_linux=copied(1, b"a", b"SRC/dir.txt/a", b"DST/a"),
             tree={"SRC/dir.txt/a": File(DATA_A)},
             changes={"DST": Dir(), "DST/a": CopyOf("SRC/dir.txt/a")}),
    Scenario("a plain name that is a file in one case and a directory in another: the file",
             [r"SRC\DIR.TXT", "DST"],
             copied(1, b"Dir.txt", rb"SRC\Dir.txt", rb"DST\Dir.txt"),
             tree={"SRC/dir.txt/a": File(DATA_A), "SRC/Dir.txt": File(DATA_B)},
             changes={"DST": Dir(), "DST/Dir.txt": CopyOf("SRC/Dir.txt")},
             hosts=("linux",)),
    Scenario("destination '.' is the current directory, with /S",
             ["SRC", ".", "/S"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", b"A.TXT")
             + copied(2, b"B.TXT", rb"SRC\SUB\B.TXT", rb"SUB\B.TXT"),
             tree=WITH_SUB,
             changes={"A.TXT": CopyOf("SRC/A.TXT"), "SUB": Dir(),
                      "SUB/B.TXT": CopyOf("SRC/SUB/B.TXT")}),
    Scenario("no destination: the current directory",
             ["SRC"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", b"A.TXT"),
             tree=WITH_SUB,
             changes={"A.TXT": CopyOf("SRC/A.TXT")}),
    Scenario("bare pattern: files of the current directory",
             ["*.TXT", "DST"],
             copied(1, b"A.TXT", rb".\A.TXT", rb"DST\A.TXT"),
             tree={"A.TXT": File(DATA_A), "B.DOC": File(DATA_B), "DST": Dir()},
             changes={"DST/A.TXT": CopyOf("A.TXT")}),
    Scenario("a colon is part of a name: no drives on Linux",
             ["c:n.txt", "DST"],
             copied(1, b"c:n.txt", rb".\c:n.txt", rb"DST\c:n.txt"),
             tree={"c:n.txt": File(DATA_A), "DST": Dir()},
             changes={"DST/c:n.txt": CopyOf("c:n.txt")}, hosts=("linux",)),
    Scenario("bare file name: that file of the current directory",
             ["A.TXT", "DST"],
             copied(1, b"A.TXT", rb".\A.TXT", rb"DST\A.TXT"),
             tree={"A.TXT": File(DATA_A), "B.TXT": File(DATA_B), "DST": Dir()},
             changes={"DST/A.TXT": CopyOf("A.TXT")}),
    Scenario("source directory missing: reported once, nothing created",
             [r"NOSUCH\*.TXT", "DST"], problem(PATH_NOT_FOUND, b"NOSUCH"), 2),
    Scenario("plain name missing in the current directory",
             ["NOSUCH", "DST"], problem(FILE_NOT_FOUND, b"NOSUCH"), 2),
    Scenario("plain name missing in an existing directory, nothing created",
             [r"SRC\NOSUCH.TXT", "DST"], problem(FILE_NOT_FOUND, rb"SRC\NOSUCH.TXT"), 2,
             tree=TWO_FILES),
    # A nightly job must notice that its pattern found nothing; a directory
    # that holds nothing is no problem.
    Scenario("pattern matching nothing: said with the pattern, destination still created",
             [r"SRC\*.XYZ", "DST"], problem(FILE_NOT_FOUND, rb"SRC\*.XYZ"), 2,
             tree=TWO_FILES, changes={"DST": Dir()}),
    Scenario("bare pattern matching nothing: said as given",
             ["*.XYZ", "DST"], problem(FILE_NOT_FOUND, b"*.XYZ"), 2,
             tree={"A.TXT": File(DATA_A), "DST": Dir()}),
    Scenario("/S: pattern matching nothing on top, files below: no line",
             [r"SRC\*.XYZ", "DST", "/S"],
             copied(1, b"B.TXT", rb"SRC\SUB\B.TXT", rb"DST\SUB\B.TXT"),
             tree=WITH_SUB,
             changes={"DST": Dir(), "DST/SUB": Dir(), "DST/SUB/B.TXT": CopyOf("SRC/SUB/B.TXT")}),
    Scenario("/S: pattern matching nothing anywhere: said once",
             [r"SRC\*.XYZ", "DST", "/S", "/E"], problem(b"File not found", rb"SRC\*.XYZ"), 2,
             tree={"SRC/A.TXT": File(DATA_A), "SRC/EMPTY": Dir()},
             changes={"DST": Dir(), "DST/EMPTY": Dir()}),
    Scenario("compare: pattern matching nothing: said",
             [r"SRC\*.XYZ", "DST", "/C"], problem(FILE_NOT_FOUND, rb"SRC\*.XYZ"), 2,
             tree={**TWO_FILES, "DST": Dir()}),
    Scenario("directory holding no file: silent",
             ["SRC", "DST", "/S"], b"", tree={"SRC/EMPTY": Dir()},
             changes={"DST": Dir(), "DST/EMPTY": Dir()}),
    Scenario("destination whose parent is missing cannot be created",
             ["SRC", r"NOPE\DST"], problem(MKDIR_FAILED, rb"NOPE\DST"), 2, tree=TWO_FILES),
    Scenario("/V on a good copy: one copy, one compare",
             ["SRC", "DST", "/V"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", PROGRESS + COMPARED),
             tree={"SRC/A.TXT": File(DATA_A)},
             changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT")}),
    # A copy that failed is neither compared nor made again: its line stands.
    Scenario("/V onto a read-only destination: the refusal alone",
             ["SRC", "DST", "/V"],
             not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", PERMISSION)
             + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT", PROGRESS + COMPARED),
             2,
             tree={"SRC/A.TXT": File(b"new data"), "SRC/B.TXT": File(DATA_B),
                   "DST/A.TXT": File(b"old data", T_OLD, readonly=True)},
             changes={"DST/B.TXT": CopyOf("SRC/B.TXT")}),
    Scenario("/Z /V keeps a different file without comparing it",
             ["SRC", "DST", "/Z", "/V"],
             not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", EXISTS, rb"DST\A.TXT"),
             tree={"SRC/A.TXT": File(b"new data"), "DST/A.TXT": File(b"old data", T_OLD)}),
    Scenario("read-only destination without /R: refused, still counted and listed",
             ["SRC", "DST"],
             not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT", PERMISSION)
             + copied(2, b"B.TXT", rb"SRC\B.TXT", rb"DST\B.TXT"),
             2,
             tree={**TWO_FILES, "DST/A.TXT": File(DATA_C, T_OLD, readonly=True)},
             changes={"DST/B.TXT": CopyOf("SRC/B.TXT")}),
    Scenario("/R overwrites a read-only destination from a read-only source",
             ["SRC", "DST", "/R"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"DST\A.TXT"),
             tree={"SRC/A.TXT": File(DATA_A, readonly=True),
                   "DST/A.TXT": File(DATA_C, T_OLD, readonly=True)},
             changes={"DST/A.TXT": CopyOf("SRC/A.TXT")}),
    # With /S the walk would go into the destination and copy the copies
    # again below themselves.
    Scenario("/S into a subdirectory of the source: refused, nothing written",
             ["SRC", r"SRC\SUB", "/S"], problem(CYCLIC_COPY, rb"SRC\SUB"), 2, tree=WITH_SUB),
    Scenario("/S into the source itself: refused, nothing written",
             ["SRC", "SRC", "/S"], problem(CYCLIC_COPY, b"SRC"), 2, tree=WITH_SUB),
    Scenario("/S into a new directory inside the source: refused, not made",
             [r"SRC\*.TXT", r".\SRC\NEW", "/S", "/E"], problem(b"Cyclic copy", rb".\SRC\NEW"),
             2, tree=WITH_SUB),
    Scenario("/S from the current directory into itself: refused",
             [".", "/S"], problem(CYCLIC_COPY, b"."), 2, tree=WITH_SUB),
    Scenario("/S into the source by another name: refused",
             [r"{ABS}\SRC", r"src\sub", "/S"], problem(CYCLIC_COPY, rb"src\sub"), 2,
             tree=WITH_SUB, hosts=("win32",)),
    Scenario("without /S a subdirectory of the source takes its files",
             ["SRC", r"SRC\SUB"],
             copied(1, b"A.TXT", rb"SRC\A.TXT", rb"SRC\SUB\A.TXT"),
             tree=WITH_SUB, changes={"SRC/SUB/A.TXT": CopyOf("SRC/A.TXT")}),
    Scenario("/S beside the source, in its parent: allowed",
             [r"TOP\SRC", r"TOP\DST", "/S"],
             copied(1, b"A.TXT", rb"TOP\SRC\A.TXT", rb"TOP\DST\A.TXT"),
             tree={"TOP/SRC/A.TXT": File(DATA_A)},
             changes={"TOP/DST": Dir(), "TOP/DST/A.TXT": CopyOf("TOP/SRC/A.TXT")}),
    Scenario("/S /C of the source with itself compares, writes nothing",
             ["SRC", "SRC", "/S", "/C"], COMPARED + COMPARED, tree=WITH_SUB),
    Scenario("same file by two paths: refused, untouched",
             ["SRC", r".\SRC"],
             not_copied(1, b"A.TXT", rb"SRC\A.TXT", rb".\SRC\A.TXT", SAME_FILE, rb".\SRC\A.TXT"),
             2, tree={"SRC/A.TXT": File(DATA_A)}),
    Scenario("percent signs in names are printed, never formats",
             ["SRC", "DST"],
             copied(1, b"%s%n%d.TXT", rb"SRC\%s%n%d.TXT", rb"DST\%s%n%d.TXT"),
             tree={"SRC/%s%n%d.TXT": File(DATA_A)},
             changes={"DST": Dir(), "DST/%s%n%d.TXT": CopyOf("SRC/%s%n%d.TXT")}),
    Scenario("UTF-8 names unconverted beside converted texts",
             ["SRC", "DST"], b"", 2,
             out_linux=name_line("\u00e9t\u00e9.txt".encode())
             + problem("Permission refus\u00e9e".encode(), "SRC/\u00e9t\u00e9.txt".encode())
             + numbered(1, "SRC/\u00e9t\u00e9.txt".encode(), "DST/\u00e9t\u00e9.txt".encode()),
             tree={"SRC/\u00e9t\u00e9.txt": File(DATA_A),
                   "DST/\u00e9t\u00e9.txt": File(DATA_C, T_OLD, readonly=True)},
             hosts=("linux",)),
    Scenario("paths with blanks",
             ["MY SRC", "MY DST"],
             copied(1, b"A B.TXT", rb"MY SRC\A B.TXT", rb"MY DST\A B.TXT"),
             tree={"MY SRC/A B.TXT": File(DATA_A)},
             changes={"MY DST": Dir(), "MY DST/A B.TXT": CopyOf("MY SRC/A B.TXT")}),
    Scenario("absolute paths",
             [r"{ABS}\SRC", r"{ABS}\DST"],
             copied(1, b"A.TXT", rb"{ABS}\SRC\A.TXT", rb"{ABS}\DST\A.TXT"),
             tree={"SRC/A.TXT": File(DATA_A)},
             changes={"DST": Dir(), "DST/A.TXT": CopyOf("SRC/A.TXT")}),
    Scenario("/S/V in one word sets both", ["SRC", "DST", "/S/V"], WITH_SUB_VERIFIED,
             tree=WITH_SUB, changes=WITH_SUB_COPIED),
    Scenario("-sv sets both", ["SRC", "DST", "-sv"], WITH_SUB_VERIFIED,
             tree=WITH_SUB, changes=WITH_SUB_COPIED, hosts=("linux",)),
    Scenario("source directory of 1019 characters: room for the pattern",
             [DIR_1019.replace("/", "\\"), "DST"],
             copied(1, b"A.TXT", DIR_1019.replace("/", "\\").encode() + rb"\A.TXT",
                    rb"DST\A.TXT"),
             tree={DIR_1019 + "/A.TXT": File(DATA_A)},
             changes={"DST": Dir(), "DST/A.TXT": CopyOf(DIR_1019 + "/A.TXT")},
             hosts=("linux",)),
    Scenario("source directory of 1020 characters: no room for the pattern",
             [DIR_1020.replace("/", "\\"), "DST"],
             problem(PATH_TOO_LONG, DIR_1020.replace("/", "\\").encode()), 2,
             tree={DIR_1020 + "/A.TXT": File(DATA_A)}, hosts=("linux",)),

    # --- compare ---------------------------------------------------------------
    Scenario("compare: equal, different byte, shorter, missing, longer, missing directory",
             ["SRC", "DST", "/C", "/S"],
             COMPARED
             + problem(DIFFERENT_FILES, rb"SRC\B.TXT")
             + problem(DIFFERENT_SIZES, rb"SRC\C.TXT")
             + problem(FILE_NOT_FOUND, rb"SRC\D.TXT")
             + COMPARED + problem(DIFFERENT_SIZES, rb"SRC\E.TXT")
             + problem(PATH_NOT_FOUND, rb"DST\SUB"),
             2, tree=COMPARE_TREE),
    Scenario("compare of equal files: no line, no time written",
             ["SRC", "DST", "/C"], COMPARED,
             tree={"SRC/A.TXT": File(DATA_A), "DST/A.TXT": File(DATA_A, T_OLD)}),
    Scenario("compare with a missing destination directory: nothing compared",
             ["SRC", "DST", "/C"], problem(PATH_NOT_FOUND, b"DST"), 2, tree=TWO_FILES),
    Scenario("-c -e: compare, English",
             ["SRC", "DST", "-c", "-e"], problem(b"Path not found", b"DST"), 2,
             tree=TWO_FILES, hosts=("linux",)),
]
