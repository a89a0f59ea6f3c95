// Win32 times: the system's FILETIME in the program's local FAT form, the
// last-write time set through an open file or by a path, and the stamps /D
// compares.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/host-win32.h"
#include "platform/times.h"

namespace host {

// The conversion itself does not always refuse a year FAT cannot hold (Wine
// wraps years past 2107): the shared packing keeps to 1980-2107.
bool fat_from_file_time(const FILETIME& utc, FatTime* fat) {
    FILETIME local;
    SYSTEMTIME parts;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &parts))
        return false;
    const LocalTime fields = {parts.wYear, parts.wMonth,  parts.wDay,
                              parts.wHour, parts.wMinute, parts.wSecond};
    return fat_from_local(fields, fat);
}

namespace {

// The system time of a FAT form read as local time, with the zone's
// present bias.
bool file_time_from_fat(FatTime time, FILETIME* utc) {
    FILETIME local;
    return DosDateTimeToFileTime(time.date, time.time, &local) &&
           LocalFileTimeToFileTime(&local, utc);
}

}  // namespace

// The access time is given too: a driver may drop a change that leaves it
// out (FAT and exFAT through FUSE).
bool set_time(FileHandle file, FatTime time) {
    FILETIME write;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return file_time_from_fat(time, &write) && SetFileTime(handle_of(file), nullptr, &now, &write);
}

// A link or junction is not followed: its own time is set.
bool set_path_time(const char* path, FatTime time) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return false;
    HANDLE handle = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, SHARE_ALL, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool set = set_time(file_of(handle), time);
    CloseHandle(handle);
    return set;
}

}  // namespace host

// --- stamps ----------------------------------------------------------------------

namespace {

// A link is not what a copy reads through it, nor a directory or device a
// file.
constexpr DWORD NOT_A_PLAIN_FILE = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                   FILE_ATTRIBUTE_DEVICE;

}  // namespace

FileStamp listed_stamp(const DirEntry& entry) {
    FileStamp stamp;
    if ((entry.attributes & NOT_A_PLAIN_FILE) != 0)
        return stamp;
    stamp.length = static_cast<std::int64_t>((static_cast<std::uint64_t>(entry.size_high) << 32) |
                                             entry.size);
    stamp.time = FatTime{entry.date, entry.time};
    return stamp;
}

// The listing has told all there is: a source it could not stamp is copied.
bool source_stamp(const char* /*path*/, const FileStamp& listed, FileStamp* stamp) {
    if (listed.length < 0 || listed.time.date == 0)
        return false;
    *stamp = listed;
    return true;
}

bool destination_stamp(const char* path, FileStamp* stamp, FileFacts* facts) {
    std::wstring wide;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!host::system_path(path, &wide) ||
        !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & NOT_A_PLAIN_FILE) != 0 ||
        !host::fat_from_file_time(data.ftLastWriteTime, &stamp->time))
        return false;
    stamp->length = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    if (facts != nullptr) {
        *facts = FileFacts{};
        facts->length = stamp->length;
        facts->time_known = true;
        facts->time = stamp->time;
    }
    return true;
}
