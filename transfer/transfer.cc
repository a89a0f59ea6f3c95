#include "transfer/transfer.h"

#include "messages/messages.h"
#include "transfer/in_flight.h"

namespace {

// What a failed open means: skip the file, skip the directory, leave the
// directory, or a plain failure. Every one is a failure of this file; the
// copy job, the only caller, goes on with the next file whatever it is.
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
bool carry_time_over(const FileFacts& source, FileHandle destination,
                     const char* destination_path) {
    if (source.time_known && file_set_time(destination, source.time))
        return true;
    report_status(ST_TIME_NOT_SET, destination_path);
    return false;
}

StatusCode refuse_same_file(const char* destination) {
    report_status(RT_SAME_FILE, destination);
    return ST_FILE_SKIPPED;
}

// /Z keeps what is there: said, but no failure.
StatusCode keep_existing(const char* destination) {
    report_status(RT_EXISTS, destination);
    return ST_FILE_KEPT;
}

// The copy checks that stand before the destination is opened for writing.
// Returns 0 to go on, or the result of a refusal already reported. Opening
// the source itself for writing would truncate it: the open refuses that,
// but /R touches the destination first, so it asks here; /Z asks too, so
// that the same file is said as such whatever the options.
StatusCode check_copy_target(const FileFacts& source, const char* destination,
                             std::uint32_t flags) {
    if ((flags & (XFER_FORCE | XFER_NO_OVERWRITE)) && file_is_same(source, destination))
        return refuse_same_file(destination);
    if ((flags & XFER_FORCE) && !(flags & XFER_NO_OVERWRITE))
        path_set_attributes(destination, 0);
    return ST_OK;
}

// /Z creates the destination or leaves it alone in one step: a test of its
// existence before the open would let a file that appears in between be
// emptied.
int open_destination(const FileFacts& source, const char* destination, std::uint32_t flags,
                     FileHandle* file) {
    if (flags & XFER_COMPARE)
        return file_open_read(destination, file, nullptr);
    if (flags & XFER_NO_OVERWRITE)
        return file_create_new(destination, &source, file);
    return file_open_write(destination, &source, file);
}

// A failed open of the destination is said with the source, as every
// failed open of the pair; the refusals that concern the destination
// itself name it.
StatusCode refuse_destination(int error, const char* source, const char* destination,
                              std::uint32_t flags) {
    if (error == RT_SAME_FILE)
        return refuse_same_file(destination);
    if (error == RT_EXISTS && (flags & XFER_NO_OVERWRITE) && !(flags & XFER_COMPARE))
        return keep_existing(destination);
    report_status(error, error == RT_PATH_TOO_LONG ? destination : source);
    return open_failure_result(error);
}

}  // namespace

StatusCode transfer_file(const char* source, const char* destination, std::uint32_t flags) {
    const bool compare = (flags & XFER_COMPARE) != 0;
    FileHandle source_file = NO_FILE;
    FileFacts source_facts;
    int error = file_open_read(source, &source_file, &source_facts);
    if (error != 0) {
        report_status(error, source);
        return open_failure_result(error);
    }
    // The working space comes first: a copy that cannot run must leave an
    // existing destination as it was, bytes, time and attributes.
    const std::uint32_t work = secure_work_space(flags);
    if (work == 0) {
        file_close(source_file);
        report_status(ST_LACK_OF_MEMORY, source);
        return ST_LACK_OF_MEMORY;
    }
    if (!compare) {
        const StatusCode refusal = check_copy_target(source_facts, destination, flags);
        if (refusal != ST_OK) {
            file_close(source_file);
            return refusal;
        }
    }

    FileHandle destination_file = NO_FILE;
    error = open_destination(source_facts, destination, flags, &destination_file);
    if (error != 0) {
        file_close(source_file);
        return refuse_destination(error, source, destination, flags);
    }

    // From the moment it is opened the destination holds no copy: a stop
    // before its end must remove it.
    const std::size_t slot = compare ? 0 : in_flight_begin(destination);
    StatusCode result = transfer_chunks(destination_file, source_file, source_facts.length, flags,
                                        work);
    if (result == ST_INTERRUPTED) {
        // Kept in flight, without the source's time: the run's end removes it.
        file_close(destination_file);
        file_close(source_file);
        return result;
    }
    bool time_carried = true;
    if (!compare) {
        // Our writes are not buffered, so every byte is in the file by now.
        time_carried = carry_time_over(source_facts, destination_file, destination);
    }
    const int close_error = file_close(destination_file);
    if (!compare && close_error != 0 && result == ST_OK)
        result = ST_WRITE_FAILED;
    file_close(source_file);
    if (!compare)
        in_flight_end(slot);

    if (result != ST_OK)
        report_status(result, source);
    // Its line is said already: the bytes are right, the time is not.
    if (result == ST_OK && !time_carried)
        return ST_TIME_NOT_SET;
    return result;
}

StatusCode copy_file(const char* source, const char* destination, std::uint32_t flags) {
    return transfer_file(source, destination, flags & (XFER_FORCE | XFER_NO_OVERWRITE));
}

StatusCode compare_file(const char* source, const char* destination) {
    return transfer_file(source, destination, XFER_COMPARE);
}
