#!/usr/bin/env python3
"""Runs every example command of the documents, as they are written, on a
small tree, and fails the examples that no longer run.

    examples.py --linux build/mirvel
    examples.py --linux build/mirvel --win32 MIRVEL.EXE -- wine

The examples are read from the documents themselves (README.md, the manual
doc/mirvel.1 and the Windows read-me packaging/LISEZMOI.TXT, under --docs,
by default this repository), so that a changed example is checked as it
now stands:

- in README.md, the code blocks (lines indented by four blanks after a
  blank line); in the manual, the blocks between .EX and .EE, its escapes
  undone; in LISEZMOI.TXT, the lines indented by two blanks that begin
  with "MIRVEL" or "IF ERRORLEVEL", consecutive ones forming a block;
- a block whose first command runs the program (mirvel, build/mirvel, or
  MIRVEL for the Windows program) is run whole, so that the lines testing
  its result run too; in another block (building, installing) only the
  commands that run the program are taken, from the program's name on
  (`scripts/build.sh && build/mirvel sample ...` runs `build/mirvel
  sample ...`);
- a run of three blanks or more ends a command: what follows is its
  description; a crontab line loses its five time fields; the syntax line
  (`MIRVEL source_files ...`) is no example.

Blocks of the Windows program run as a batch file under the command after
"--" (`wine cmd /c`), the others under bash. Every run of the program must
end with status 0, and a copy must leave its source's files (with /S its
subdirectories' too) at its destination, with the source's bytes unless /Z
kept an older copy.

The examples name paths of a real machine; the check maps them to a
scratch tree, in one place each:

- Linux (`linux_script`): HOME is the tree's home (`~/data`, `$HOME/My
  Documents`), TMPDIR its tmp (`$(mktemp -d)`), an absolute path that
  starts a word (`/backup/data`, `'/srv/docs/*.txt'`) is put under the
  tree's root, the working directory holds the relative sources (`sample`,
  `-photos`), and the program's name runs the program through a wrapper
  that notes each run;
- Windows (`WindowsDrives`): the Wine prefix's dosdevices map A:, D: and E:
  to scratch directories for the run (C: is the prefix's own drive; the
  tree is made in it and removed afterwards), and a line echoing the status
  follows each MIRVEL line of the batch file.

The last line is the count: "N passed, N failed".
"""

import argparse
import fnmatch
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

BLOCK_TIMEOUT = 120  # seconds
COMMENT = re.compile(r"\s{3,}\S.*$")
CRON_FIELDS = re.compile(r"^(?:\S+\s+){5}(?=(?:build/)?mirvel\b)")
LINUX_PROGRAM = re.compile(r"(?<![\w./-])(?:build/)?mirvel(?![\w.-])")
WINDOWS_PROGRAM = re.compile(r"^MIRVEL\s")
SYNTAX_WORD = "source_files"
# An absolute path at the start of a word: after a blank, a quote or the
# line's start, a "/" and a name of two characters or more (not /Z or /?).
ABSOLUTE_PATH = re.compile(r"(?<![^\s'\"])/(?=[A-Za-z][\w.-])")
STATUS_MARK = "EXAMPLE-STATUS"


class Example:
    """A block of commands from a document, with where it stands."""

    def __init__(self, document, line, lines, windows):
        self.document = document
        self.line = line
        self.lines = lines
        self.windows = windows

    def where(self):
        return "%s:%d" % (self.document, self.line)


# --- reading the documents --------------------------------------------------------------

def readme_blocks(text):
    """(first line number, lines) of each indented code block."""
    blocks, current, start, blank_before = [], [], 0, True
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("    ") and (current or blank_before):
            if not current:
                start = number
            current.append(line[4:])
        else:
            if current:
                blocks.append((start, current))
            current = []
        blank_before = not line.strip()
    if current:
        blocks.append((start, current))
    return blocks


def roff_text(line):
    """A line of the manual as the reader sees it."""
    for escape, text in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\e", "\\"),
                         ("\\&", "")):
        line = line.replace(escape, text)
    return line


def manual_blocks(text):
    blocks, current, start = [], None, 0
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith(".EX"):
            current, start = [], number + 1
        elif line.startswith(".EE"):
            blocks.append((start, current))
            current = None
        elif current is not None:
            current.append(roff_text(line))
    return blocks


def lisezmoi_blocks(text):
    blocks, current, start = [], [], 0
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        indented = line.startswith("  ") and not line.startswith("   ")
        if indented and (stripped.startswith("MIRVEL ") or stripped.startswith("IF ERRORLEVEL")):
            if not current:
                start = number
            current.append(stripped)
        elif current:
            blocks.append((start, current))
            current = []
    if current:
        blocks.append((start, current))
    return blocks


def command_of(line):
    """The part of a line that runs the program, or None."""
    line = CRON_FIELDS.sub("", line)
    if SYNTAX_WORD in line:
        return None
    if WINDOWS_PROGRAM.match(line):
        return COMMENT.sub("", line)
    found = LINUX_PROGRAM.search(line)
    if found is None:
        return None
    before = line[:found.start()].rstrip()
    if before and not before.endswith("&&"):
        return None
    return COMMENT.sub("", line[found.start():])


def examples_of(document, blocks):
    found = []
    for start, lines in blocks:
        commands = [command_of(line) for line in lines]
        if not any(commands):
            continue
        windows = any(WINDOWS_PROGRAM.match(c) for c in commands if c)
        if commands[0] is not None or windows:
            # A block that starts with the program runs whole: the lines after
            # it test its result. A Windows block is a batch file.
            taken = [c if c is not None else line for c, line in zip(commands, lines)]
        else:
            taken = [c for c in commands if c is not None]
        found.append(Example(document, start, [t for t in taken if t.strip()], windows))
    return found


def read_examples(docs):
    examples = []
    with open(os.path.join(docs, "README.md"), encoding="utf-8") as f:
        examples += examples_of("README.md", readme_blocks(f.read()))
    with open(os.path.join(docs, "doc", "mirvel.1"), encoding="utf-8") as f:
        examples += examples_of("doc/mirvel.1", manual_blocks(f.read()))
    with open(os.path.join(docs, "packaging", "LISEZMOI.TXT"), encoding="cp850") as f:
        examples += examples_of("packaging/LISEZMOI.TXT", lisezmoi_blocks(f.read()))
    return examples


# --- the tree the examples run on ------------------------------------------------------

def write(path, data, read_only=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if read_only:
        os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def make_data(directory, upper=False):
    """A directory of files with one subdirectory."""
    names = ["A.TXT", "REPORT.DOC", "NOTES.TXT", "SUB/B.TXT", "SUB/PLAN.DOC"]
    for number, name in enumerate(names):
        name = name if upper else name.lower()
        write(os.path.join(directory, *name.split("/")), b"%s %d\r\n" % (name.encode(), number))


def make_linux_tree(root):
    home = os.path.join(root, "home")
    make_data(os.path.join(home, "data"))
    write(os.path.join(home, "My Documents", "letter.txt"), b"the new letter\n")
    write(os.path.join(root, "mnt", "save", "letter.txt"), b"the older letter\n", read_only=True)
    for name in ("one.txt", "two.TXT", "skip.doc"):
        write(os.path.join(root, "srv", "docs", name), name.encode())
    for directory in ("backup", "tmp"):
        os.makedirs(os.path.join(root, directory), exist_ok=True)
    work = os.path.join(root, "work")
    make_data(os.path.join(work, "sample"))
    write(os.path.join(work, "-photos", "img0001.jpg"), b"\xff\xd8 a photo")
    return home, work


# --- what a run of the program must have done ------------------------------------------

def listing(directory, pattern, recurse):
    """{relative path: bytes} of the files a copy of directory/pattern takes."""
    files = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if os.path.isfile(path) and fnmatch.fnmatch(name.lower(), pattern.lower()):
            with open(path, "rb") as f:
                files[name] = f.read()
        elif recurse and os.path.isdir(path):
            for inner in sorted(os.listdir(path)):
                if os.path.isfile(os.path.join(path, inner)):
                    with open(os.path.join(path, inner), "rb") as f:
                        files[os.path.join(name, inner)] = f.read()
    return files


def copy_problems(options, source, destination):
    """What a finished copy of source into destination lacks."""
    if "C" in options or "H" in options or "?" in options:
        return []
    pattern = "*"
    if not os.path.isdir(source):
        source, pattern = os.path.split(source)
        pattern = "*" if pattern == "*.*" else pattern
    if not os.path.isdir(source):
        return ["the source %s is not there" % source]
    expected = listing(source, pattern, "S" in options or "T" in options)
    problems = []
    if not expected:
        problems.append("the source %s finds no file" % source)
    for name, data in expected.items():
        target = os.path.join(destination, name)
        if not os.path.isfile(target):
            problems.append("%s did not arrive" % target)
        elif "Z" not in options:
            with open(target, "rb") as f:
                if f.read() != data:
                    problems.append("%s does not hold its source's bytes" % target)
    return problems


def linux_words(arguments):
    """(options, paths) of a Linux command line."""
    options, paths, only_paths = set(), [], False
    for word in arguments:
        if only_paths:
            paths.append(word)
        elif word == "--":
            only_paths = True
        elif word.startswith("--"):
            options.add("H" if word == "--help" else "-")
        elif word.startswith("-") and len(word) > 1:
            options.update(word[1:].replace("-", "").upper())
        elif re.fullmatch(r"(/[^/])+", word):
            options.update(word[1::2].upper())
        else:
            paths.append(word)
    return options, paths


def windows_words(line):
    """(options, paths) of a MIRVEL line in a batch file."""
    options, paths = set(), []
    for word in re.findall(r'"[^"]*"|\S+', line)[1:]:
        if word.startswith("/"):
            options.add(word[1:2].upper())
        else:
            paths.append(word.strip('"'))
    return options, paths


# --- Linux ------------------------------------------------------------------------------

WRAPPER = """#!/bin/sh
# Runs the program and notes its status, directory and arguments.
"$EXAMPLE_PROGRAM" "$@"
status=$?
printf '%s\\0%s\\0%s\\0' "$status" "$PWD" "$#" >>"$EXAMPLE_LOG"
for word in "$@"; do printf '%s\\0' "$word" >>"$EXAMPLE_LOG"; done
exit $status
"""


def linux_script(example, root):
    """The block as bash runs it on the scratch tree: the one place where the
    examples' paths become the tree's."""
    lines = []
    for line in example.lines:
        line = CRON_FIELDS.sub("", line)
        line = LINUX_PROGRAM.sub("mirvel", line)
        line = ABSOLUTE_PATH.sub(root.replace("\\", "\\\\") + "/", line)
        lines.append(line)
    return "\n".join(lines) + "\n"


def read_runs(log):
    """[(status, directory, arguments)] noted by the wrapper."""
    if not os.path.exists(log):
        return []
    with open(log, "rb") as f:
        fields = f.read().decode("utf-8", "replace").split("\0")
    runs, i = [], 0
    while i + 3 <= len(fields) and fields[i] != "":
        count = int(fields[i + 2])
        runs.append((int(fields[i]), fields[i + 1], fields[i + 3:i + 3 + count]))
        i += 3 + count
    return runs


def run_linux(examples, program):
    root = tempfile.mkdtemp(prefix="mirvel-examples-")
    results = []
    try:
        home, work = make_linux_tree(root)
        bin_dir = os.path.join(root, "bin")
        write(os.path.join(bin_dir, "mirvel"), WRAPPER.encode())
        os.chmod(os.path.join(bin_dir, "mirvel"), 0o755)
        log = os.path.join(root, "runs")
        env = dict(os.environ, HOME=home, TMPDIR=os.path.join(root, "tmp"),
                   PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                   EXAMPLE_PROGRAM=program, EXAMPLE_LOG=log, LC_ALL="C.UTF-8")
        env.pop("MIRVEL_JOBS", None)
        for example in examples:
            if os.path.exists(log):
                os.remove(log)
            script = linux_script(example, root)
            try:
                done = subprocess.run(["bash", "-c", script], cwd=work, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=BLOCK_TIMEOUT)
                output = done.stdout.decode("utf-8", "replace")
            except subprocess.TimeoutExpired:
                results.append((example, ["still running after %d s" % BLOCK_TIMEOUT]))
                continue
            problems = []
            runs = read_runs(log)
            if not runs:
                problems.append("the program did not run")
            for status, directory, arguments in runs:
                options, paths = linux_words(arguments)
                said = "mirvel " + " ".join(arguments)
                if status != 0:
                    problems.append("%s: exit status %d" % (said, status))
                    continue
                if "-" in options:  # --jobs=N
                    options.discard("-")
                if paths:
                    source = os.path.join(directory, paths[0])
                    dest = os.path.join(directory, paths[1] if len(paths) > 1 else ".")
                    problems += ["%s: %s" % (said, p)
                                 for p in copy_problems(options, source, dest)]
            if problems:
                problems.append("its output: " + output.strip().replace("\r", "~")[-600:])
            results.append((example, problems))
    finally:
        subprocess.run(["chmod", "-R", "u+w", root])
        shutil.rmtree(root, ignore_errors=True)
    return results


# --- Windows ------------------------------------------------------------------------------

class WindowsDrives:
    """The drives the Windows examples name, on scratch directories: A:, D:
    and E: through the prefix's dosdevices, C: the prefix's own drive_c, in
    which the tree's directories are made. `close` takes all of it away
    again and puts back any link that was there."""

    LETTERS = ("a:", "d:", "e:")
    ON_C = ("DATA", "DONNEES", "My Documents")

    def __init__(self, prefix, scratch):
        self.dosdevices = os.path.join(prefix, "dosdevices")
        self.drive_c = os.path.realpath(os.path.join(self.dosdevices, "c:"))
        self.saved = {}
        self.made = []
        self.roots = {"c": self.drive_c}
        for letter in self.LETTERS:
            link = os.path.join(self.dosdevices, letter)
            if os.path.islink(link):
                self.saved[letter] = os.readlink(link)
                os.remove(link)
            target = os.path.join(scratch, "drive_" + letter[0])
            os.makedirs(target)
            os.symlink(target, link)
            self.made.append(link)
            self.roots[letter[0]] = target
        for name in self.ON_C:
            if os.path.lexists(os.path.join(self.drive_c, name)):
                raise OSError("C:\\%s is there already in the prefix" % name)

    def host_path(self, path):
        """The Linux path of a Windows path with a drive letter."""
        drive, rest = path[0].lower(), path[2:].lstrip("\\")
        return os.path.join(self.roots[drive], *[p for p in rest.split("\\") if p])

    def close(self):
        for name in self.ON_C:
            target = os.path.join(self.drive_c, name)
            if os.path.lexists(target):
                subprocess.run(["chmod", "-R", "u+w", target])
                shutil.rmtree(target, ignore_errors=True)
        for link in self.made:
            if os.path.islink(link):
                os.remove(link)
        for letter, target in self.saved.items():
            os.symlink(target, os.path.join(self.dosdevices, letter))


def make_windows_tree(drives):
    make_data(drives.host_path("C:\\DATA"), upper=True)
    make_data(drives.host_path("C:\\DONNEES"), upper=True)
    write(drives.host_path("C:\\My Documents\\LETTER.TXT"), b"the new letter\r\n")
    write(drives.host_path("D:\\SAVE\\LETTER.TXT"), b"the older letter\r\n", read_only=True)
    for directory in ("D:\\BACKUP", "D:\\SAUVE", "E:\\BACKUP"):
        os.makedirs(drives.host_path(directory), exist_ok=True)


def batch_file(example):
    """The block as a batch file, with the status echoed after each run."""
    lines = []
    for line in example.lines:
        lines.append(line)
        if WINDOWS_PROGRAM.match(line):
            lines.append("ECHO %s %%ERRORLEVEL%%" % STATUS_MARK)
    return ("\r\n".join(lines) + "\r\n").encode("cp850", "replace")


def run_windows(examples, program, runner):
    prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.expanduser("~"), ".wine")
    scratch = tempfile.mkdtemp(prefix="mirvel-examples-win32-")
    results = []
    drives = None
    try:
        drives = WindowsDrives(prefix, scratch)
        make_windows_tree(drives)
        work = os.path.join(scratch, "work")
        os.makedirs(work)
        shutil.copy(program, os.path.join(work, "MIRVEL.EXE"))
        env = dict(os.environ)
        env.pop("MIRVEL_JOBS", None)
        for number, example in enumerate(examples):
            name = "EX%d.BAT" % number
            with open(os.path.join(work, name), "wb") as f:
                f.write(batch_file(example))
            try:
                done = subprocess.run(runner + ["cmd", "/c", name], cwd=work, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, timeout=BLOCK_TIMEOUT)
            except subprocess.TimeoutExpired:
                results.append((example, ["still running after %d s" % BLOCK_TIMEOUT]))
                continue
            output = done.stdout.decode("cp850", "replace")
            statuses = re.findall(r"^%s (\S+)" % STATUS_MARK, output, re.MULTILINE)
            commands = [line for line in example.lines if WINDOWS_PROGRAM.match(line)]
            problems = []
            if len(statuses) != len(commands):
                problems.append("%d runs of the program, %d statuses" % (len(commands),
                                                                       len(statuses)))
            for command, status in zip(commands, statuses):
                if status != "0":
                    problems.append("%s: exit status %s" % (command, status))
                    continue
                options, paths = windows_words(command)
                if len(paths) >= 2:
                    problems += ["%s: %s" % (command, p) for p in copy_problems(
                        options, drives.host_path(paths[0]), drives.host_path(paths[1]))]
            if problems:
                problems.append("its output: " + output.strip().replace("\r", "")[-600:])
            results.append((example, problems))
    finally:
        if drives is not None:
            drives.close()
        subprocess.run(["chmod", "-R", "u+w", scratch])
        shutil.rmtree(scratch, ignore_errors=True)
    return results


# --- the count ----------------------------------------------------------------------------

def report(results, host):
    passed = failed = 0
    for example, problems in results:
        first = example.lines[0] if example.lines else ""
        if problems:
            failed += 1
            print("FAIL %s %s (%s)" % (host, example.where(), first))
            for problem in problems:
                print("    " + problem)
        else:
            passed += 1
            print("ok   %s %s (%s)" % (host, example.where(), first))
    return passed, failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--docs", default=os.path.dirname(os.path.dirname(here)),
                        help="the directory holding README.md, doc/ and packaging/")
    parser.add_argument("--linux", help="the Linux program")
    parser.add_argument("--win32", help="the Win32 program, run by the command after --")
    parser.add_argument("runner", nargs="*", help="the command that runs Win32 programs")
    options = parser.parse_args()
    if not options.linux and not options.win32:
        parser.error("--linux or --win32 is needed")
    examples = read_examples(options.docs)
    passed = failed = 0
    if options.linux:
        linux = [e for e in examples if not e.windows]
        counts = report(run_linux(linux, os.path.abspath(options.linux)), "linux")
        passed, failed = passed + counts[0], failed + counts[1]
    if options.win32:
        windows = [e for e in examples if e.windows]
        try:
            results = run_windows(windows, os.path.abspath(options.win32),
                                  options.runner or ["wine"])
        except OSError as error:
            print("FAIL win32: the drives could not be set up: %s" % error)
            results, failed = [], failed + 1
        counts = report(results, "win32")
        passed, failed = passed + counts[0], failed + counts[1]
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
