"""A medium that loses writes, for the rows that check what /V reads back.

Run as a script, this is a small FUSE file system that holds one file,
"image", in memory; once armed (b"arm" written to its file "control") it
accepts every write to the image and stores none of it, as a failing disk
or a counterfeit stick does. b"keep" disarms it.

Imported, lossy_medium() builds the whole medium around a row: the daemon,
an ext4 file system made in its image, attached to a loop device that reads
and writes the image directly (no second cache in between) and mounted.
Everything is unmounted, detached and stopped on the way out, whatever
happened. Needs root, FUSE, loop devices, mkfs.ext4 and Python's fuse module
(python3-fusepy); medium_missing() says what is not there.
"""

import contextlib
import errno
import importlib.util
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

IMAGE_SIZE = 64 << 20
STEP_TIMEOUT = 60  # seconds for each mount, format, attach and detach


# --- the daemon ------------------------------------------------------------------

def fuse_module_name():
    """Debian ships fusepy as the module "fusepy"; elsewhere it is "fuse"."""
    for name in ("fusepy", "fuse"):
        if importlib.util.find_spec(name) is not None:
            return name
    return None


def serve(mountpoint):
    fuse = importlib.import_module(fuse_module_name())
    FUSE, FuseOSError, Operations = fuse.FUSE, fuse.FuseOSError, fuse.Operations

    class LossyImage(Operations):
        def __init__(self):
            self.image = bytearray(IMAGE_SIZE)
            self.armed = False

        def getattr(self, path, fh=None):
            if path == "/":
                return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
            if path == "/image":
                return {"st_mode": stat.S_IFREG | 0o600, "st_nlink": 1,
                        "st_size": len(self.image)}
            if path == "/control":
                return {"st_mode": stat.S_IFREG | 0o200, "st_nlink": 1, "st_size": 0}
            raise FuseOSError(errno.ENOENT)

        def readdir(self, path, fh):
            return [".", "..", "image", "control"]

        def read(self, path, size, offset, fh):
            if path != "/image":
                raise FuseOSError(errno.EACCES)
            return bytes(self.image[offset:offset + size])

        def write(self, path, data, offset, fh):
            if path == "/control":
                self.armed = data.strip() == b"arm"
                return len(data)
            if offset + len(data) > len(self.image):
                raise FuseOSError(errno.ENOSPC)
            if not self.armed:
                self.image[offset:offset + len(data)] = data
            return len(data)

        def truncate(self, path, length, fh=None):
            return 0

        def fsync(self, path, datasync, fh):
            return 0

    # One thread: the operations share the image without a lock. direct_io:
    # every read and write of the image reaches this process, none is served
    # from the kernel's cache of it.
    FUSE(LossyImage(), mountpoint, foreground=True, nothreads=True, direct_io=True)


# --- the medium around a row --------------------------------------------------------

def medium_missing():
    """None, or why a lossy medium cannot be made here."""
    if os.geteuid() != 0:
        return "mounting needs root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices"
    if fuse_module_name() is None:
        return "no FUSE module for Python (python3-fusepy)"
    for tool in ("losetup", "mkfs.ext4", "mount", "umount"):
        if shutil.which(tool) is None:
            return "no " + tool
    return None


class MediumUnavailable(Exception):
    """The medium could not be made: the row is skipped with this message."""


def run_step(*command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=STEP_TIMEOUT)
    if done.returncode != 0:
        raise MediumUnavailable("%s: %s" % (" ".join(command),
                                            done.stdout.decode(errors="replace").strip()))
    return done.stdout.decode().strip()


def wait_for(condition, what):
    deadline = time.monotonic() + STEP_TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise MediumUnavailable("no " + what + " after %d s" % STEP_TIMEOUT)
        time.sleep(0.05)


def unmount(path):
    """Unmounts, lazily when the plain way fails; False if still mounted."""
    for command in (["umount", path], ["umount", "-l", path]):
        if not os.path.ismount(path):
            return True
        try:
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            pass
    return not os.path.ismount(path)


class Medium:
    def __init__(self, control, mount):
        self.control = control
        self.mount = mount  # where the ext4 file system is mounted

    def arm(self, lose_writes=True):
        """From now on the medium loses (or keeps) every write. What the
        system still holds is written out first, so the row's fixture is
        on the medium before anything is lost."""
        os.sync()
        with open(self.control, "wb") as f:
            f.write(b"arm" if lose_writes else b"keep")


@contextlib.contextmanager
def lossy_medium(work_root):
    """A mounted ext4 file system on a medium that can be armed: yields a
    Medium. Raises MediumUnavailable where the medium cannot be made."""
    top = tempfile.mkdtemp(prefix="medium-", dir=work_root)
    fuse_dir = os.path.join(top, "fuse")
    mount = os.path.join(top, "ext4")
    os.mkdir(fuse_dir)
    os.mkdir(mount)
    image = os.path.join(fuse_dir, "image")
    daemon = None
    loop = None
    problems = []
    try:
        daemon = subprocess.Popen([sys.executable, os.path.abspath(__file__), fuse_dir],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        wait_for(lambda: os.path.exists(image) or daemon.poll() is not None, "FUSE mount")
        if daemon.poll() is not None:
            raise MediumUnavailable("the FUSE daemon ended: %s"
                                    % daemon.stderr.read().decode(errors="replace").strip())
        loop = run_step("losetup", "--find", "--show", "--direct-io=on", image)
        run_step("mkfs.ext4", "-q", "-F", "-b", "4096", "-E",
                 "lazy_itable_init=0,lazy_journal_init=0", loop)
        run_step("mount", "-t", "ext4", loop, mount)
        yield Medium(os.path.join(fuse_dir, "control"), mount)
    finally:
        # In this order: the file system, the loop device over the image,
        # the FUSE mount, its daemon.
        if not unmount(mount):
            problems.append("ext4 still mounted on " + mount)
        if loop is not None:
            try:
                subprocess.run(["losetup", "-d", loop], timeout=STEP_TIMEOUT,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                problems.append(loop + " not detached")
        if not unmount(fuse_dir):
            problems.append("FUSE still mounted on " + fuse_dir)
        if daemon is not None:
            try:
                daemon.wait(timeout=STEP_TIMEOUT)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
            daemon.stderr.close()
        # Something left mounted is a failure of the row, whatever else
        # went wrong before.
        if problems:
            raise RuntimeError("; ".join(problems))
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    serve(sys.argv[1])
