// The POSIX host's errors in the C runtime's numbers, by meaning.
#include <cerrno>

#include "platform/errors.h"
#include "platform/host-posix.h"

int rt_error_from_errno(int host_error) {
    switch (host_error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ESTALE:
        return RT_NOT_FOUND;
    case ENAMETOOLONG:
        return ST_PATH_TOO_LONG;
    // Refusals: a running program, a busy device, a lease another process
    // holds.
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:
    case ETXTBSY:
    case EBUSY:
    case EWOULDBLOCK:
    case ENOTEMPTY:
        return RT_ACCESS;
    case ENODEV:
    case ENOMEDIUM:
    case EOPNOTSUPP:
        return RT_INVALID_DRIVE;
    case EIO:
        return RT_IO_ERROR;
    case EROFS:
        return RT_READ_ONLY_FS;
    case ENOSPC:
    case EDQUOT:
        return RT_NO_SPACE;
    case EFBIG:
        return RT_FILE_TOO_LARGE;
    case EMFILE:
        return RT_TOO_MANY_OPEN;
    case ENFILE:
        return RT_TABLE_FULL;
    case EEXIST:
        return RT_EXISTS;
    // Only a name gives it: bytes the file system cannot store as one (not
    // UTF-8 onto exFAT or FAT).
    case EILSEQ:
        return ST_NAME_REFUSED;
    default:
        return RT_OTHER;
    }
}

int last_error() {
    return rt_error_from_errno(errno);
}
