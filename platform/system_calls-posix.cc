// The POSIX host's table of system calls, and the mapping of its errors
// onto the C runtime's numbers, by meaning.
#include "platform/system_calls.h"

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
        return RT_PATH_TOO_LONG;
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
        return RT_NAME_REFUSED;
    default:
        return RT_OTHER;
    }
}

namespace {

// Addresses of functions only: the table is set before any code runs, so
// no constructor of another file can find it empty.
constexpr SystemCalls HOST_CALLS = {
    posix_open_read,      posix_read,           posix_write,         posix_flush,
    posix_close,          posix_create_pending, posix_open_pending,  posix_place_pending,
    posix_drop_pending,   posix_set_time,       posix_set_path_time, posix_set_attributes,
    posix_make_directory, posix_search_first,   posix_copy_range,    posix_set_length,
    kernel_copy_pays,     look_up_volume,       measure_work_space,
};

}  // namespace

const SystemCalls& host_system_calls() {
    return HOST_CALLS;
}

SystemCalls system_calls = HOST_CALLS;
