#include "transfer/transfer.h"

#include "front/parser.h"
#include "messages/messages.h"

namespace {

// What a failed open means for the caller: skip the file, skip the
// directory, leave the directory, or a plain failure.
StatusCode open_failure_result(int error) {
    switch (error) {
    case RT_NOT_FOUND:
    case RT_ACCESS:
    case RT_EXISTS:
        return ST_FILE_SKIPPED;
    case RT_PATH_NOT_FOUND:
        return ST_SKIP_DIR;
    case RT_TOO_MANY_OPEN:
    case RT_INVALID_DRIVE:
    case RT_TABLE_FULL:
    case RT_NO_SPACE:
    case RT_READ_ONLY_FS:
        return ST_LEAVE_DIR;
    default:
        return ST_FILE_FAILED;
    }
}

// The copy keeps the source's last-write time; when it cannot be read or
// set, the destination keeps its own and the user is told.
void carry_time_over(FileHandle source, FileHandle destination, const char* destination_path) {
    FatTime time;
    if (!file_get_time(source, &time) || !file_set_time(destination, time))
        report_status(ST_TIME_NOT_SET, destination_path);
}

StatusCode refuse_same_file(const char* destination) {
    report_status(ST_SAME_FILE, destination);
    return ST_FILE_SKIPPED;
}

// The copy checks that stand before the destination is opened for writing.
// Returns 0 to go on, or the result of a refusal already reported. Opening
// the source itself for writing would truncate it: the open refuses that,
// but /R and /Z touch or test the destination first, so they ask here.
StatusCode check_copy_target(FileHandle source, const char* destination, std::uint32_t flags) {
    if ((flags & (XFER_FORCE | XFER_NO_OVERWRITE)) && file_is_same(source, destination))
        return refuse_same_file(destination);
    if ((flags & XFER_FORCE) && !(flags & XFER_NO_OVERWRITE))
        path_set_attributes(destination, 0);
    if ((flags & XFER_NO_OVERWRITE) && file_exists(destination)) {
        report_status(RT_EXISTS, destination);
        return ST_FILE_SKIPPED;
    }
    return ST_OK;
}

}  // namespace

StatusCode transfer_file(const char* source, const char* destination, std::uint32_t flags) {
    const bool compare = (flags & XFER_COMPARE) != 0;
    FileHandle source_file = NO_FILE;
    int error = file_open_read(source, &source_file);
    if (error != 0) {
        report_status(error, source);
        return open_failure_result(error);
    }
    if (!compare) {
        const StatusCode refusal = check_copy_target(source_file, destination, flags);
        if (refusal != ST_OK) {
            file_close(source_file);
            return refusal;
        }
    }

    FileHandle destination_file = NO_FILE;
    error = compare ? file_open_read(destination, &destination_file)
                    : file_open_write(destination, source_file, &destination_file);
    if (error == RT_SAME_FILE) {
        file_close(source_file);
        return refuse_same_file(destination);
    }
    if (error != 0) {
        file_close(source_file);
        report_status(error, source);
        return open_failure_result(error);
    }

    const std::int64_t size = stream_length(source_file);
    StatusCode result = transfer_streams(destination_file, source_file, size, flags);
    if (!compare) {
        // Our writes are not buffered, so every byte is in the file by now.
        carry_time_over(source_file, destination_file, destination);
    }
    const int close_error = file_close(destination_file);
    if (!compare && close_error != 0 && result == ST_OK)
        result = ST_WRITE_FAILED;
    file_close(source_file);

    if (result != ST_OK)
        report_status(result, source);
    return result;
}

StatusCode copy_file(const char* source, const char* destination) {
    std::uint32_t flags = 0;
    if (option_set(OPT_COMPARE))
        flags |= XFER_COMPARE;
    if (option_set(OPT_FORCE))
        flags |= XFER_FORCE;
    if (option_set(OPT_NO_OVERWRITE))
        flags |= XFER_NO_OVERWRITE;
    return transfer_file(source, destination, flags);
}

StatusCode compare_file(const char* source, const char* destination) {
    return transfer_file(source, destination, XFER_COMPARE);
}

// Whatever is there counts, also a file that cannot be opened for reading:
// /Z must never write over it.
bool file_exists(const char* path) {
    std::uint32_t attributes;
    return path_attributes(path, &attributes);
}

// -1 when the length cannot be had; the count check then fails the copy.
std::int64_t stream_length(FileHandle stream) {
    return file_length(stream);
}
