// The file system that holds a directory, on POSIX hosts: what statfs
// tells of it (the volume_facts entry of the table of system calls).
#include "platform/volume.h"

#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <string>

#include "platform/host-posix.h"
#include "platform/posix_conventions.h"

VolumeFacts host::volume_facts(const char* directory) {
    VolumeFacts facts = {false, -1};
    struct statfs status;
    const std::string host = directory[0] == '\0' ? "." : host_path(directory);
    if (statfs(host.c_str(), &status) != 0)
        return facts;
    const long type = static_cast<long>(status.f_type);
    facts.local = type == EXT_MAGIC || type == XFS_MAGIC || type == BTRFS_MAGIC ||
                  type == TMPFS_MAGIC;
    if (type == MSDOS_MAGIC)
        facts.max_file_size = FAT_MAX_FILE_SIZE;
    return facts;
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
