// What the POSIX host's sources share: the mapping of host errors, the
// facts a status gives, names and attributes as stat tells them. The
// host's own calls that fill the table are declared in system_calls.h.
// Paths arrive with "\" and leave for the system with "/", and a "\" inside
// a name travels in the program's paths as "/" (posix_conventions.h).
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/pending_file.h"
#include "platform/system_calls.h"
#include "platform/times.h"
#include "platform/volume.h"

// --- errors ------------------------------------------------------------------

// Host error to runtime error number. Not static: the unit tests check the
// whole table, including errors they cannot provoke for real.
[[nodiscard]] int rt_error_from_errno(int host_error);

// The runtime number of errno.
[[nodiscard]] int last_error();

inline int descriptor(FileHandle file) {
    return static_cast<int>(file);
}

// A path of the program's form as the *at calls take it: relative to the
// directory held, by its last name alone, or else by its whole path, from
// the working directory.
struct HostName {
    int directory;
    std::string name;
};
HostName host_name_in(DirectoryHandle directory, const char* path);

// --- what a status tells -----------------------------------------------------------

// A file's facts from its status; not opened through it (`file` NO_FILE).
void fill_facts(const struct stat& status, FileFacts* facts);
// The facts of a file just opened, when asked for.
void fill_opened(int fd, FileFacts* opened);
bool is_same_identity(const FileFacts& facts, const struct stat& status);

// A file's last-write time in FAT form, with the zone's offset at that
// instant; false outside what FAT holds.
[[nodiscard]] bool fat_from_time(std::time_t seconds, FatTime* fat);

// "." and "..".
bool is_dot_name(const char* name);
// A leading dot hides a name from a listing, as the hidden attribute does.
bool is_hidden_name(const char* name);
std::uint32_t attributes_from_stat(const struct stat& status, const char* name);

// Splits "dir\pattern" into the host directory and the pattern.
void split_spec(const char* spec, std::string* directory, std::string* pattern);

// --- file systems ----------------------------------------------------------------

// statfs magic numbers of the file systems known to keep every time set and
// to number their files for good, and of the kernel's FAT driver.
constexpr long EXT_MAGIC = 0xEF53;  // ext2, ext3 and ext4
constexpr long XFS_MAGIC = 0x58465342;
constexpr long BTRFS_MAGIC = 0x9123683E;
constexpr long TMPFS_MAGIC = 0x01021994;
constexpr long MSDOS_MAGIC = 0x4D44;

// --- the console -----------------------------------------------------------------

// A forgotten stop request lets the console's output go again.
void console_resume_output();
// The recorded stop request forgotten (the fault layer's).
void forget_stop();
// A stop request reaches the thread held in a write to a terminal: the
// signal is sent on to it. Safe in a signal handler.
void console_reach_writer(int signal_number);
