// Files opened, read, written and closed, and what opening one learns of it.
#pragma once

#include <cstdint>

#include "platform/errors.h"
#include "platform/file_handle.h"
#include "platform/times.h"

// What opening a file for reading learns of it, so that a copy needs no
// second look at its source.
struct FileFacts {
    std::int64_t length;        // bytes, when it was opened
    bool time_known;            // false when unreadable or outside 1980-2107
    FatTime time;               // last-write time, when known
    std::uint64_t volume;       // with `index`, the file's identity on the host
    std::uint64_t index;        // (device and inode; volume serial and file index)
    std::uint32_t permissions;  // POSIX permission bits; 0 on Win32
    // False where the system gave the length and time without the identity
    // (Win32 asks for all three at once, of the file's own handle): `volume`
    // and `index` are then 0, and file_is_same reads them from `file`, the
    // file opened, while it is open.
    bool identity_known;
    FileHandle file;
};

// Opens a regular (disk) file for reading and fills `facts`, when given.
[[nodiscard]] int file_open_read(const char* path, FileHandle* file, FileFacts* facts);
// Reads up to `size` bytes in one system read (an interrupted one is made
// again); *got is what was read, 0 at the end of the file. A network or
// FUSE file system may give less than asked before the end: the chunk loop
// asks again.
[[nodiscard]] int file_read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got);
// Writes all `size` bytes unless an error stops it; *written is what went out.
[[nodiscard]] int file_write(FileHandle file, const void* buffer, std::uint32_t size,
                             std::uint32_t* written);
// Closing reports the failure to write out what the system still held.
[[nodiscard]] int file_close(FileHandle file);
// True when `path` names the very file that `file` describes (another path
// to it, or a hard link). On POSIX a symbolic link in the last component is
// a file of its own, as a copy's final name treats it.
bool file_is_same(const FileFacts& file, const char* path);

// The facts of a file by its path; false when they cannot be had.
[[nodiscard]] bool path_facts(const char* path, FileFacts* facts);
// Its length and time alone, in one status call on every host; volume,
// index and permissions are left zero.
[[nodiscard]] bool path_stamp(const char* path, FileFacts* facts);

// Reading back what the medium holds, for /V. A write only reaches the
// system's cache, and a read straight after it is served from there: a
// medium that loses what it is given would still compare equal.
//
// Writes out to the device what the system still holds of a file open for
// writing (its bytes and its time), and waits until the device has them.
[[nodiscard]] int file_flush(FileHandle file);
// Opens a file for reading, as file_open_read does, so that its reads come
// from the device rather than the cache: on POSIX the file's cached pages
// (clean once it was flushed) are dropped; on Win32 it is opened unbuffered
// and read in whole sectors, or buffered where the volume refuses that. The
// file is read from its start to its end, with file_read in pieces of any
// size.
[[nodiscard]] int file_open_read_back(const char* path, FileHandle* file, FileFacts* facts);
