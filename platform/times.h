// Last-write times as the program handles them (local time, FAT packed
// form), set on files and read as the stamps /D compares.
#pragma once

#include <climits>
#include <cstdint>

#include "platform/dir_entry.h"
#include "platform/file_handle.h"

constexpr std::int32_t UTC_OFFSET_UNKNOWN = INT32_MIN;

// Last-write time in local time, FAT packed form (two-second resolution).
struct FatTime {
    std::uint16_t date;  // bits 0-4 day, 5-8 month, 9-15 years since 1980
    std::uint16_t time;  // bits 0-4 seconds/2, 5-10 minutes, 11-15 hours
    // Seconds east of UTC of the local time the host made this from. Where
    // the local time names two instants (the hour repeated when the clocks
    // go back), setting it takes the instant with this offset, so that a
    // copy keeps its source's own instant. Win32 converts both ways with
    // the zone's present bias and has no such hour.
    std::int32_t utc_offset = UTC_OFFSET_UNKNOWN;
};

// A local date and time, field by field (month 1-12, day 1-31).
struct LocalTime {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};
// Its FAT form, with `utc_offset` unknown; false outside 1980-2107, which
// FAT cannot hold and a host's own conversion does not always refuse. A
// leap second counts as second 59.
[[nodiscard]] bool fat_from_local(const LocalTime& local, FatTime* fat);
// The local date and time a FAT form stands for; false when it names none
// (month 0, hour 24 and the like).
[[nodiscard]] bool local_from_fat(FatTime fat, LocalTime* local);

// Sets the last-write time, and the last-access time to now: some drivers
// (FAT and exFAT through FUSE) drop a change that leaves the access time
// out. False when the time cannot be set.
[[nodiscard]] bool file_set_time(FileHandle file, FatTime time);

// Sets the last-write time of a file by its path, as file_set_time does
// through an open file: for a driver that lost the time a file was given
// while it was open (FAT through FUSE drops it when the file is renamed).
// A symbolic link is not followed.
[[nodiscard]] bool path_set_time(const char* path, FatTime time);

struct FileFacts;  // platform/files.h

// A regular file's length and last-write time in the form a copy stamps:
// what /D compares of a source and its destination.
struct FileStamp {
    std::int64_t length = -1;  // -1 when not known
    FatTime time = {0, 0};     // date 0 when not known
};
// What the listing told of a file: the Win32 search gives its size and
// time; the POSIX search reads no status, and its stamp is not known.
FileStamp listed_stamp(const DirEntry& entry);
// A source's stamp: `listed` when known, else from one status call of the
// path (POSIX), which follows a symbolic link as the copy's open does.
// False when it cannot be had or the path is no regular file.
[[nodiscard]] bool source_stamp(const char* path, const FileStamp& listed, FileStamp* stamp);
// A destination's stamp, in one status call. False when it cannot be had
// or the path is no regular file: a link in its last component is not
// followed (a copy refuses it), nor is a directory or a device a file.
// `facts`, when given, get what that call told: the length, the time and,
// where it gives it (POSIX), the identity.
[[nodiscard]] bool destination_stamp(const char* path, FileStamp* stamp,
                                     FileFacts* facts = nullptr);
