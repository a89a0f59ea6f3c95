// Error numbers in the C runtime's numbering, the same on every host: every
// platform call that can fail answers 0 or one of these. Host errors are
// mapped onto them; anything else becomes RT_OTHER.
#pragma once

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
// Not runtime numbers: the program's own codes (and catalogue rows), which
// the transfer reports as they stand: a destination that is its source; a
// path too long for the host and a device that fails to deliver data, host
// errors that have no runtime number.
constexpr int RT_SAME_FILE = 1030;
// A name the destination's file system cannot hold: bytes it cannot store
// as a name (POSIX: EILSEQ, and EINVAL from a create).
constexpr int RT_NAME_REFUSED = 1036;
constexpr int RT_PATH_TOO_LONG = 1029;
constexpr int RT_IO_ERROR = 1026;
