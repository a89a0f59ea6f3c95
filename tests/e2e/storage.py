"""End-to-end rows on a file system of their own: an XFS image on a loop
device, made, mounted, unmounted and removed around the rows. XFS shares a
copy's extents with its source, so a copy there must cost next to no space
and still give the same bytes and the source's time, and a compare must
still read both files whole. Linux only, as root, where the machine has
loop devices, mkfs.xfs and XFS; skipped with the reason otherwise.

    rows = xfs_rows(command, work_root, linux_output)

gives (name, problems) pairs, or (name, reason) with a string when the rows
cannot run here.
"""

import os
import shutil
import signal
import subprocess
import tempfile

from scenarios import (CHUNK_LINUX, DIFFERENT_FILES, T_SOURCE, Sparse, name_line, noise,
                       numbered, problem, progress_lines)

IMAGE_BYTES = 512 << 20  # mkfs.xfs wants 300 MiB at least
RUN_TIMEOUT = 120
# What a copy may take of the free space for its inodes, directory and
# extent records, against the tens of MiB of data it shares.
SPACE_ALLOWANCE = 1 << 20

FILES = {
    "BIG.BIN": noise(40 << 20, 11),  # long enough to be shared whole
    "MIDDLE.BIN": noise(8 << 20, 15),  # shared chunk by chunk by the kernel's copy
    "SMALL.BIN": noise(100_000, 12),  # one chunk: shared by its one kernel copy
}
HOLES = Sparse(5 * CHUNK_LINUX + 3, ((CHUNK_LINUX - 100, noise(20_000, 13)),
                                     (4 * CHUNK_LINUX, noise(4096, 14))))
NAMES = ["BIG.BIN", "HOLES.BIN", "MIDDLE.BIN", "SMALL.BIN"]


def data_of(name):
    return HOLES.data if name == "HOLES.BIN" else FILES[name]


def why_not_here():
    """None, or why no XFS image can be mounted here."""
    if os.geteuid() != 0:
        return "mounting a loop image needs root"
    for tool in ("mkfs.xfs", "losetup", "mount", "umount"):
        if shutil.which(tool) is None:
            return "%s is missing" % tool
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices"
    return None


def run(arguments, **options):
    return subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=RUN_TIMEOUT, **options)


def free_bytes(path):
    os.sync()
    info = os.statvfs(path)
    return info.f_bavail * info.f_frsize


def make_sources(root):
    source = os.path.join(root, "SRC")
    os.mkdir(source)
    for name, data in FILES.items():
        with open(os.path.join(source, name), "wb") as f:
            f.write(data)
    HOLES.make(os.path.join(source, "HOLES.BIN"))
    for name in NAMES:
        os.utime(os.path.join(source, name), ns=(T_SOURCE, T_SOURCE))


def even_second(mtime_ns):
    seconds = mtime_ns // 1_000_000_000
    return (seconds - seconds % 2) * 1_000_000_000


def copy_output(destination, verify):
    out = b""
    for count, name in enumerate(NAMES, 1):
        length = len(data_of(name))
        out += name_line(name.encode()) + progress_lines(length, CHUNK_LINUX)
        if verify:
            out += progress_lines(length, CHUNK_LINUX // 2, b"C")
        out += numbered(count, b"SRC\\" + name.encode(),
                        destination.encode() + b"\\" + name.encode())
    return out


def run_program(command, root, arguments, status, out, linux_output):
    """Problems of one run: its status and every byte of its output."""
    result = run(command + arguments, cwd=root, stdin=subprocess.DEVNULL)
    problems = []
    if result.returncode != status:
        problems.append("exit status expected %d, got %d" % (status, result.returncode))
    expected = linux_output(out)
    if result.stdout != expected:
        problems.append("stdout expected %r\n      got      %r" % (expected, result.stdout))
    if result.stderr:
        problems.append("stderr not empty: %r" % result.stderr)
    return problems


def copies_problems(root, destination):
    problems = []
    for name in NAMES:
        source = os.path.join(root, "SRC", name)
        copy = os.path.join(root, destination, name)
        if not os.path.isfile(copy):
            problems.append("missing %s/%s" % (destination, name))
            continue
        with open(copy, "rb") as f:
            if f.read() != data_of(name):
                problems.append("%s/%s: not the bytes of its source" % (destination, name))
        want = even_second(os.stat(source).st_mtime_ns)
        if os.stat(copy).st_mtime_ns != want:
            problems.append("%s/%s: last-write time %d, not %d"
                            % (destination, name, os.stat(copy).st_mtime_ns, want))
    return problems


def space_problems(before, after, what):
    taken = before - after
    if taken > SPACE_ALLOWANCE:
        return ["%s took %d KiB of free space (at most %d KiB)"
                % (what, taken // 1024, SPACE_ALLOWANCE // 1024)]
    return []


def copy_row(command, root, linux_output):
    before = free_bytes(root)
    problems = run_program(command, root, ["SRC", "DST"], 0, copy_output("DST", False),
                           linux_output)
    problems += copies_problems(root, "DST")
    return problems + space_problems(before, free_bytes(root), "the copy")


def verify_row(command, root, linux_output):
    before = free_bytes(root)
    problems = run_program(command, root, ["SRC", "VERIFIED", "/V"], 0,
                           copy_output("VERIFIED", True), linux_output)
    problems += copies_problems(root, "VERIFIED")
    return problems + space_problems(before, free_bytes(root), "the verified copy")


def compare_row(command, root, linux_output):
    equal = b"".join(progress_lines(len(data_of(name)), CHUNK_LINUX // 2, b"C")
                     for name in NAMES)
    problems = run_program(command, root, ["SRC", "DST", "/C"], 0, equal, linux_output)
    # One byte changed in the copy: only the copy changes, and the compare sees it.
    middle = len(FILES["BIG.BIN"]) // 2
    with open(os.path.join(root, "DST", "BIG.BIN"), "r+b") as f:
        f.seek(middle)
        f.write(bytes([FILES["BIG.BIN"][middle] ^ 0xFF]))
    # The chunks before the one that holds the change each show their line.
    big = len(FILES["BIG.BIN"])
    chunk = CHUNK_LINUX // 2
    compared_before = b"".join(b"C%.1f%%  \r" % (k * chunk * 100 / big)
                               for k in range(1, middle // chunk + 1))
    out = (compared_before + problem(DIFFERENT_FILES, rb"SRC\BIG.BIN")
           + b"".join(progress_lines(len(data_of(name)), CHUNK_LINUX // 2, b"C")
                      for name in NAMES[1:]))
    problems += run_program(command, root, ["SRC", "DST", "/C"], 2, out, linux_output)
    with open(os.path.join(root, "SRC", "BIG.BIN"), "rb") as f:
        if f.read() != FILES["BIG.BIN"]:
            problems.append("changing the copy changed its source")
    return problems


XFS_ROWS = [
    ("XFS: a copy shares its extents: free space nearly unchanged, same bytes and time",
     copy_row),
    ("XFS: compare of files that share their extents, and after one byte of the copy changed",
     compare_row),
    ("XFS: /V copy shares its extents and compares both whole", verify_row),
]


def mounted_rows(command, mount_point, linux_output):
    make_sources(mount_point)
    results = []
    for name, row in XFS_ROWS:
        try:
            results.append((name, row(command, mount_point, linux_output)))
        except (OSError, subprocess.SubprocessError) as error:
            results.append((name, ["the row could not be run: %s" % error]))
    return results


def detach(device):
    run(["losetup", "-d", device])


def unmount(mount_point):
    """Unmounts, lazily when busy; false when the mount stays."""
    if run(["umount", mount_point]).returncode == 0:
        return True
    return run(["umount", "-l", mount_point]).returncode == 0


def stop_on_term(signum, frame):
    raise SystemExit("stopped by signal %d" % signum)


def xfs_rows(command, work_root, linux_output):
    reason = why_not_here()
    if reason is not None:
        return [(name, reason) for name, _ in XFS_ROWS]
    # A run stopped from outside (a time limit) must still unmount.
    previous = signal.signal(signal.SIGTERM, stop_on_term)
    try:
        return image_rows(command, work_root, linux_output)
    finally:
        signal.signal(signal.SIGTERM, previous)


def image_rows(command, work_root, linux_output):
    scratch = tempfile.mkdtemp(prefix="xfs-", dir=work_root)
    image = os.path.join(scratch, "xfs.img")
    mount_point = os.path.join(scratch, "mnt")
    os.mkdir(mount_point)
    device = None
    try:
        with open(image, "wb") as f:
            f.truncate(IMAGE_BYTES)
        made = run(["mkfs.xfs", "-q", "-m", "reflink=1", image])
        if made.returncode != 0:
            return [(name, "mkfs.xfs failed: %s" % made.stderr.decode().strip())
                    for name, _ in XFS_ROWS]
        attached = run(["losetup", "--find", "--show", image])
        if attached.returncode != 0:
            return [(name, "no loop device: %s" % attached.stderr.decode().strip())
                    for name, _ in XFS_ROWS]
        device = attached.stdout.decode().strip()
        mounted = run(["mount", "-t", "xfs", device, mount_point])
        if mounted.returncode != 0:
            return [(name, "the XFS image cannot be mounted: %s"
                     % mounted.stderr.decode().strip()) for name, _ in XFS_ROWS]
        try:
            return mounted_rows(command, mount_point, linux_output)
        finally:
            if not unmount(mount_point):
                print("    could not unmount %s" % mount_point)
    finally:
        if device is not None:
            detach(device)
        shutil.rmtree(scratch, ignore_errors=True)
