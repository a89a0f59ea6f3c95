// The file system that holds a directory, as far as the program needs it.
#pragma once

#include <cstdint>

// The largest file FAT and FAT32 hold: 4 GiB - 1.
constexpr std::int64_t FAT_MAX_FILE_SIZE = 0xFFFFFFFFLL;

// What the program needs to know of the file system that holds a directory.
struct VolumeFacts {
    // One known to keep every time set and to number its files for good:
    // ext2/3/4, XFS, btrfs, tmpfs on Linux; NTFS on Win32. On others (FAT,
    // exFAT, FUSE, network file systems) a time may be dropped without a
    // word, and identities may follow the name a file is looked up by.
    bool local;
    // The largest file it holds (FAT: 4 GiB - 1), or -1 when not known.
    std::int64_t max_file_size;
};
// Never fails: what cannot be learnt reads as a file system not known.
VolumeFacts volume_facts(const char* directory);
// Whether a name the file system failed to take may have been refused for
// its bytes (characters FAT, exFAT and NTFS refuse, bytes that are no
// UTF-8), whatever error the driver gave for it: on POSIX only on a volume
// that is not one of the host's own (FUSE drivers answer ENOENT or EPERM
// for such names); on Win32 on every volume, since Windows refuses them all.
bool names_may_be_refused(const VolumeFacts& volume);

// The bytes the file system that holds `directory` still gives this user,
// or -1 when it does not say.
std::int64_t volume_free_bytes(const char* directory);
