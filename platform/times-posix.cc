// Times on POSIX hosts: seconds since the epoch to and from the FAT form
// in the local zone, last-write times set on files, and the stamps /D
// compares.
#include "platform/times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>

#include "platform/host-posix.h"
#include "platform/posix_conventions.h"

bool fat_from_time(std::time_t seconds, FatTime* fat) {
    std::tm local;
    if (localtime_r(&seconds, &local) == nullptr)
        return false;
    const LocalTime fields = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour,        local.tm_min,     local.tm_sec};
    if (!fat_from_local(fields, fat))
        return false;
    fat->utc_offset = static_cast<std::int32_t>(local.tm_gmtoff);
    return true;
}

namespace {

// True when the zone's offset at `instant` is `offset`: the local time made
// with that offset is then the zone's own for that instant.
bool zone_offset_is(std::time_t instant, std::int32_t offset) {
    std::tm local;
    return localtime_r(&instant, &local) != nullptr && local.tm_gmtoff == offset;
}

// Local wall-clock fields to seconds since the epoch. mktime would do, but it
// looks the zone file up again on every call: one more system call for each
// file copied. localtime_r reads the zone once, so the local time is found
// from the fields counted as UTC and the zone's offset at that instant,
// corrected until the offset settles (a few steps at most, near a change).
// A time made with a known offset is that offset's instant when the zone
// agrees: in the hour that repeats when the clocks go back, the settling
// would reach the second of the two instants, whatever the first one was.
bool seconds_from_local(const std::tm& fields, std::int32_t utc_offset, std::time_t* seconds) {
    std::tm as_utc = fields;
    const std::time_t wall = timegm(&as_utc);
    if (wall == static_cast<std::time_t>(-1))
        return false;
    if (utc_offset != UTC_OFFSET_UNKNOWN && zone_offset_is(wall - utc_offset, utc_offset)) {
        *seconds = wall - utc_offset;
        return true;
    }
    std::time_t guess = wall;
    for (int step = 0; step < 4; ++step) {
        std::tm local;
        if (localtime_r(&guess, &local) == nullptr)
            return false;
        const std::time_t next = wall - local.tm_gmtoff;
        if (next == guess)
            break;
        guess = next;
    }
    *seconds = guess;
    return true;
}

bool time_from_fat(FatTime fat, std::time_t* seconds) {
    LocalTime fields;
    if (!local_from_fat(fat, &fields))
        return false;
    std::tm local = {};
    local.tm_year = fields.year - 1900;
    local.tm_mon = fields.month - 1;
    local.tm_mday = fields.day;
    local.tm_hour = fields.hour;
    local.tm_min = fields.minute;
    local.tm_sec = fields.second;
    return seconds_from_local(local, fat.utc_offset, seconds);
}

// Both times, given: a driver may drop a change that omits one (FUSE's
// FAT and exFAT do) or that asks for "now" without saying when that is.
bool times_to_set(FatTime time, timespec times[2]) {
    std::time_t seconds;
    if (!time_from_fat(time, &seconds) || clock_gettime(CLOCK_REALTIME, &times[0]) != 0)
        return false;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = 0;
    return true;
}

bool stamp_of_regular(const struct stat& status, FileStamp* stamp) {
    if (!S_ISREG(status.st_mode) || !fat_from_time(status.st_mtim.tv_sec, &stamp->time))
        return false;
    stamp->length = static_cast<std::int64_t>(status.st_size);
    return true;
}

}  // namespace

bool host::set_time(FileHandle file, FatTime time) {
    timespec times[2];
    return times_to_set(time, times) && futimens(descriptor(file), times) == 0;
}

bool host::set_path_time(const char* path, FatTime time) {
    timespec times[2];
    return times_to_set(time, times) &&
           utimensat(AT_FDCWD, host_path(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

FileStamp listed_stamp(const DirEntry& /*entry*/) {
    return FileStamp{};
}

bool source_stamp(const char* path, const FileStamp& listed, FileStamp* stamp) {
    if (listed.length >= 0 && listed.time.date != 0) {
        *stamp = listed;
        return true;
    }
    struct stat status;
    return stat(host_path(path).c_str(), &status) == 0 && stamp_of_regular(status, stamp);
}

bool destination_stamp(const char* path, FileStamp* stamp, FileFacts* facts) {
    struct stat status;
    if (lstat(host_path(path).c_str(), &status) != 0 || !stamp_of_regular(status, stamp))
        return false;
    if (facts != nullptr)
        fill_facts(status, facts);
    return true;
}
