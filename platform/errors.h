// Error numbers in the C runtime's numbering, the same on every host: every
// platform call that can fail answers 0 or one of these. Host errors are
// mapped onto them; anything else becomes RT_OTHER.
#pragma once

#include "messages/status.h"

constexpr int RT_NOT_FOUND = 2;        // no such file, or a directory on the path missing
constexpr int RT_PATH_NOT_FOUND = 3;   // never produced by a host error
constexpr int RT_TOO_MANY_OPEN = 4;    // per-process table full
constexpr int RT_ACCESS = 5;           // permission denied, invalid drive
constexpr int RT_INVALID_DRIVE = 15;   // not supported, no such device
constexpr int RT_TABLE_FULL = 23;      // system-wide file table full
constexpr int RT_NO_SPACE = 28;        // disk full
constexpr int RT_READ_ONLY_FS = 30;    // write-protected medium
constexpr int RT_EXISTS = 35;          // already exists
constexpr int RT_OTHER = 22;           // invalid argument, and every unmapped error
constexpr int RT_FILE_TOO_LARGE = 27;  // past the largest file the destination holds
constexpr int RT_IO_ERROR = 40;        // the device failed to deliver or take the data
// Besides these, the platform answers three of the program's own codes
// (messages/status.h) for host errors that have no runtime number:
// ST_PATH_TOO_LONG, a path too long for the host; ST_NAME_REFUSED, a name
// the destination's file system cannot hold (POSIX: EILSEQ, and EINVAL
// where a name is taken); ST_SAME_FILE, the final name that is the very
// source. An I/O error is the runtime's: which side it is a failure of
// (a read error of the source, a write failure of the copy) is for the
// caller to say (read_failure, write_failure).

// The line an error gives where it met the source or a listing being read:
// an I/O error there is a read error.
inline StatusCode read_failure(int error) {
    return error == RT_IO_ERROR ? ST_READ_ERROR : error;
}
// The line an error gives where it met the copy being made, written,
// flushed, closed or named: an I/O error there is a failure to write it.
inline StatusCode write_failure(int error) {
    return error == RT_IO_ERROR ? ST_WRITE_FAILED : error;
}
