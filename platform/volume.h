// The file system that holds a directory, as far as the program needs it.
#pragma once

#include <cstdint>

#include "platform/file_handle.h"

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
    // How many copies onto this file system pay at once; 0 for any number.
    // btrfs keeps all the files of a subvolume in one tree, whose root each
    // of its changes locks: beyond two writers they only queue there, and
    // 8 copies at once take twice the time of one.
    int copies_at_once = 0;
    // The directory itself, held open while it is filled: its copies are
    // made, looked up and named relative to it (POSIX openat, linkat,
    // fstatat). NO_DIRECTORY where it is not held: its files go by their
    // whole paths. Win32 always goes by whole paths: CreateFileW and
    // MoveFileExW take no directory to start from (only the native
    // NtCreateFile does), and the long form the program gives every call is
    // resolved by the system at once.
    DirectoryHandle directory = NO_DIRECTORY;
};
// Never fails: what cannot be learnt reads as a file system not known. The
// directory held, when one is, is the caller's to release.
VolumeFacts volume_facts(const char* directory);
// Lets go of the directory the facts hold, once no copy is made there.
void volume_release(VolumeFacts* facts);
// Whether a name the file system failed to take may have been refused for
// its bytes (characters FAT, exFAT and NTFS refuse, bytes that are no
// UTF-8), whatever error the driver gave for it: on POSIX only on a volume
// that is not one of the host's own (FUSE drivers answer ENOENT or EPERM
// for such names); on Win32 on every volume, since Windows refuses them all.
bool names_may_be_refused(const VolumeFacts& volume);

// The bytes the file system that holds `directory` still gives this user,
// or -1 when it does not say.
std::int64_t volume_free_bytes(const char* directory);
