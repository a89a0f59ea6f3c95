// The file system that holds a directory, on POSIX hosts: what statfs
// tells of it (the volume_facts entry of the table of system calls), and
// the directory held open while it is filled.
#include "platform/volume.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "platform/host-posix.h"
#include "platform/posix_conventions.h"

namespace {

// The descriptors that must stay free beside a directory held: each worker
// holds a source and a copy open, and /V reads the copy back.
constexpr int DESCRIPTORS_KEPT_FREE = 32;

// A directory is held only where descriptors are plenty: it must never take
// the one a copy needs.
bool room_to_hold(int directory) {
    struct rlimit limit;
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY ||
            static_cast<rlim_t>(directory) + DESCRIPTORS_KEPT_FREE < limit.rlim_cur);
}

}  // namespace

// The directory is held by its path alone (O_PATH), which needs no
// permission to read it. Only the directories whose files are being copied
// are held: each by its record, from its first copy to its last.
VolumeFacts host::volume_facts(const char* directory) {
    VolumeFacts facts = {false, -1};
    const std::string host = directory[0] == '\0' ? "." : host_path(directory);
    const int fd = open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct statfs status;
    if (fd < 0 || fstatfs(fd, &status) != 0) {
        if (fd >= 0)
            ::close(fd);
        return facts;
    }
    const long type = static_cast<long>(status.f_type);
    facts.local = type == EXT_MAGIC || type == XFS_MAGIC || type == BTRFS_MAGIC ||
                  type == TMPFS_MAGIC;
    if (type == MSDOS_MAGIC)
        facts.max_file_size = FAT_MAX_FILE_SIZE;
    if (type == BTRFS_MAGIC)
        facts.copies_at_once = 2;
    if (room_to_hold(fd))
        facts.directory = fd;
    else
        ::close(fd);
    return facts;
}

void volume_release(VolumeFacts* facts) {
    if (facts->directory != NO_DIRECTORY)
        ::close(static_cast<int>(facts->directory));
    facts->directory = NO_DIRECTORY;
}

bool names_may_be_refused(const VolumeFacts& volume) {
    return !volume.local;
}

std::int64_t volume_free_bytes(const char* directory) {
    struct statvfs status;
    const std::string host = directory[0] == '\0' ? "." : host_path(directory);
    if (statvfs(host.c_str(), &status) != 0)
        return -1;
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}
