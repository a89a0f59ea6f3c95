// The Win32 host's errors in the C runtime's numbers.
#include <windows.h>

#include "platform/errors.h"
#include "platform/host-win32.h"

// Win32 error to runtime error number, as the C runtime assigns them. An
// open that fails in general reads as a missing file, unless it was creating
// the file. A few errors the runtime leaves without a number of its own go
// by their meaning, so that none of them reaches the user as a bare number.
int runtime_error_from_win32(unsigned long error, bool creating) {
    switch (error) {
    case ERROR_FILENAME_EXCED_RANGE:
        return ST_PATH_TOO_LONG;
    case ERROR_USER_MAPPED_FILE:
        return RT_ACCESS;
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // storage quota exceeded
        return RT_NO_SPACE;
    case ERROR_NOT_READY:
        return RT_INVALID_DRIVE;
    // A device that fails to deliver or take the data: a read error of a
    // source or a listing, a write failure of a copy, by the side it met.
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
        return RT_IO_ERROR;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_PRINT_CANCELLED:  // 63
    case ERROR_NETNAME_DELETED:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
        return RT_NOT_FOUND;
    case ERROR_OPEN_FAILED:
        return creating ? RT_EXISTS : RT_NOT_FOUND;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_MORE_SEARCH_HANDLES:
        return RT_TOO_MANY_OPEN;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_DRIVE:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_NOT_LOCKED:   // 158
    case ERROR_LOCK_FAILED:  // 167
        return RT_ACCESS;
    case ERROR_NOT_SUPPORTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_DEV_TYPE:
        return RT_INVALID_DRIVE;
    case 35:                             // reserved number, still in the table
    case ERROR_SHARING_BUFFER_EXCEEDED:  // 36
    case ERROR_TOO_MANY_NAMES:
    case ERROR_OUT_OF_STRUCTURES:
        return RT_TABLE_FULL;
    case ERROR_NO_SPOOL_SPACE:  // 62
    case ERROR_CANNOT_MAKE:
    case ERROR_DISK_FULL:
        return RT_NO_SPACE;
    case ERROR_WRITE_PROTECT:
        return RT_READ_ONLY_FS;
    case ERROR_FILE_TOO_LARGE:
        return RT_FILE_TOO_LARGE;
    case ERROR_DUP_NAME:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_ASSIGNED:
    case ERROR_ALREADY_EXISTS:
        return RT_EXISTS;
    default:
        return RT_OTHER;
    }
}

namespace host {

int last_error(bool creating) {
    return runtime_error_from_win32(GetLastError(), creating);
}

bool is_exists_error(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

}  // namespace host
