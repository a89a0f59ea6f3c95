#!/usr/bin/env python3
"""Makes the benchmark's trees of many files of mixed sizes.

    make_tree.py DIR FILES DIRECTORIES DEPTH     a tree: DIRECTORIES directories
                                                 at depths 1 to DEPTH, the files
                                                 spread over them and the top
    make_tree.py --flat DIR FILES SUBDIRS        the same files (the same sizes,
                                                 in the same order) over the top
                                                 directory and SUBDIRS
                                                 subdirectories: one level

Sizes run from 0 B to 1 MiB, most under 16 KiB: 90 % up to 16 KiB, 9 % up to
256 KiB, 1 % up to 1 MiB. The contents come from /dev/urandom, so nothing
compresses; the shape and the sizes come from a fixed seed, so every run
makes the same tree.
"""

import os
import random
import sys


def sizes(rng, count):
    for _ in range(count):
        pick = rng.random()
        if pick < 0.90:
            yield rng.randrange(0, 16 * 1024 + 1)
        elif pick < 0.99:
            yield rng.randrange(16 * 1024, 256 * 1024 + 1)
        else:
            yield rng.randrange(256 * 1024, 1024 * 1024 + 1)


def deep_directories(rng, count, depth):
    """`count` directories below the top, none deeper than `depth`."""
    directories = [""]
    while len(directories) <= count:
        parent = rng.choice(directories)
        if parent.count("/") >= depth:
            continue
        directories.append(parent + "d%04d/" % len(directories))
    return directories


def flat_directories(count):
    return [""] + ["sub%03d/" % i for i in range(1, count + 1)]


def make(top, directories, file_sizes, rng):
    with open("/dev/urandom", "rb") as noise:
        for directory in directories:
            os.makedirs(os.path.join(top, directory), exist_ok=True)
        for i, size in enumerate(file_sizes):
            directory = directories[i % len(directories)] if i < len(directories) else \
                rng.choice(directories)
            with open(os.path.join(top, directory, "f%05d.bin" % i), "wb") as f:
                f.write(noise.read(size))


def main():
    arguments = sys.argv[1:]
    flat = arguments[:1] == ["--flat"]
    if flat:
        arguments = arguments[1:]
    top, files = arguments[0], int(arguments[1])
    rng = random.Random(2027)
    file_sizes = list(sizes(rng, files))
    if flat:
        directories = flat_directories(int(arguments[2]))
    else:
        directories = deep_directories(rng, int(arguments[2]), int(arguments[3]))
    make(top, directories, file_sizes, random.Random(37))


if __name__ == "__main__":
    main()
