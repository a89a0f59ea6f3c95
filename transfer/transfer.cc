#include "transfer/transfer.h"

#include <cstring>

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
    case RT_PATH_TOO_LONG:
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

// Characters that FAT, exFAT and NTFS refuse in a name, control
// characters besides. A "/" in a name of the program's form is the "\" of
// a POSIX name (posix_conventions.h), which they refuse too.
bool refused_on_removable_drives(const char* path) {
    const char* name = std::strrchr(path, '\\');
    name = name != nullptr ? name + 1 : path;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        if (*p < 0x20 || std::strchr("\"*:<>?|/", *p) != nullptr)
            return true;
    }
    return false;
}

// A destination this run wrote for another source is kept: the second of
// two names that are one file on this file system must not replace the
// first. Unlike a file /Z keeps, this one is a failure: its source is
// copied nowhere.
StatusCode refuse_twin(const char* destination) {
    report_status(RT_EXISTS, destination);
    return ST_FILE_FAILED;
}

struct TwinGuard {
    const DestinationRecord* record;
    const char* destination;
    bool twin;
};

bool may_overwrite(const FileFacts& existing, void* context) {
    TwinGuard* guard = static_cast<TwinGuard*>(context);
    guard->twin = record_holds(guard->record, existing, guard->destination);
    return !guard->twin;
}

bool written_by_this_run(const DestinationRecord* record, const char* destination) {
    FileFacts existing;
    return record != nullptr && path_facts(destination, &existing) &&
           record_holds(record, existing, destination);
}

// Where the file system is not known to keep times, one status call after
// the close tells whether the time set took; what it saw is remembered.
// True when the time `time_set` says was set stands; one that did not take
// is said.
bool time_kept(DestinationRecord* record, const char* destination, bool time_set, FatTime time) {
    FileFacts left;
    if (!path_stamp(destination, &left))
        return time_set;
    record_stamp(record, left, destination);
    if (!time_set ||
        (left.time_known && left.time.date == time.date && left.time.time == time.time))
        return time_set;
    report_status(ST_TIME_NOT_SET, destination);
    return false;
}

// The copy checks that stand before the destination is opened for writing.
// Returns 0 to go on, or the result of a refusal already reported. Opening
// the source itself for writing would truncate it: the open refuses that,
// but /R touches the destination first, so it asks here; /Z asks too, so
// that the same file is said as such whatever the options.
// Nothing is written of a file larger than the destination's file system
// holds.
StatusCode check_copy_target(const FileFacts& source, const char* source_path,
                             const char* destination, std::uint32_t flags,
                             const VolumeFacts& volume) {
    if ((flags & (XFER_FORCE | XFER_NO_OVERWRITE)) && file_is_same(source, destination))
        return refuse_same_file(destination);
    if (volume.max_file_size >= 0 && source.length > volume.max_file_size) {
        report_status(ST_FILE_TOO_LARGE, source_path);
        return ST_FILE_TOO_LARGE;
    }
    // /R replaces a system file (a device, a fifo) by the copy, as it
    // clears the attributes of a file: its node goes, the device stays.
    if ((flags & XFER_FORCE) && !(flags & XFER_NO_OVERWRITE)) {
        if (path_is_special(destination))
            file_remove(destination);
        else
            path_set_attributes(destination, 0);
    }
    return ST_OK;
}

// /Z creates the destination or leaves it alone in one step: a test of its
// existence before the open would let a file that appears in between be
// emptied.
// With a record, an existing destination that the run wrote for another
// source is kept (the guard says so), and the file opened is recorded.
int open_destination(const FileFacts& source, const char* destination, std::uint32_t flags,
                     TwinGuard* guard, DestinationRecord* record, FileHandle* file) {
    if (flags & XFER_COMPARE) {
        if (flags & XFER_VERIFY)
            return file_open_read_back(destination, file, nullptr);
        return file_open_read(destination, file, nullptr);
    }
    FileFacts opened;
    int error = 0;
    if (flags & XFER_NO_OVERWRITE)
        error = file_create_new(destination, &source, file, record != nullptr ? &opened : nullptr);
    else if (record != nullptr)
        error = file_open_write(destination, &source, file, may_overwrite, guard, &opened);
    else
        error = file_open_write(destination, &source, file);
    if (error == 0 && record != nullptr)
        record_written(record, opened, destination);
    return error;
}

// A failed open of the destination is said with the source, as every
// failed open of the pair; the refusals that concern the destination
// itself name it.
StatusCode refuse_destination(int error, const char* source, const char* destination,
                              std::uint32_t flags, const TwinGuard& guard) {
    const bool copy = (flags & XFER_COMPARE) == 0;
    if (error == RT_SAME_FILE)
        return refuse_same_file(destination);
    // The open refuses a name that the system took for another file's
    // short name as existing: that file is not the copy's.
    if (guard.twin || (error == RT_EXISTS && copy && !(flags & XFER_NO_OVERWRITE) &&
                       !path_holds_name(destination)))
        return refuse_twin(destination);
    if (error == RT_EXISTS && (flags & XFER_NO_OVERWRITE) && copy) {
        if (written_by_this_run(guard.record, destination) || !path_holds_name(destination))
            return refuse_twin(destination);
        // Only a regular file is a copy /Z may keep: anything else in its
        // place gets the refusal the copy itself would have met.
        if (path_kind(destination) != PATH_REGULAR) {
            report_status(RT_ACCESS, source);
            return ST_FILE_SKIPPED;
        }
        return keep_existing(destination);
    }
    // A name the drive refuses is said with the destination: the driver's
    // own error (not found, permission) would send the user to the source.
    // A compare meets bytes it cannot store as a name too.
    if (error == RT_NAME_REFUSED || (copy && refused_on_removable_drives(destination)))
        report_status(ST_NAME_REFUSED, destination);
    else if (error == RT_FILE_TOO_LARGE)
        report_status(ST_FILE_TOO_LARGE, source);
    else
        report_status(error, error == RT_PATH_TOO_LONG ? destination : source);
    return open_failure_result(error);
}

}  // namespace

StatusCode transfer_file(const char* source, const char* destination, std::uint32_t flags,
                         DestinationRecord* record) {
    const bool compare = (flags & XFER_COMPARE) != 0;
    if (compare)
        record = nullptr;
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
    const VolumeFacts volume = record != nullptr ? record_facts(record, destination)
                                                 : VolumeFacts{true, -1};
    if (!compare) {
        const StatusCode refusal = check_copy_target(source_facts, source, destination, flags,
                                                     volume);
        if (refusal != ST_OK) {
            file_close(source_file);
            return refusal;
        }
    }

    FileHandle destination_file = NO_FILE;
    TwinGuard guard = {record, destination, false};
    error = open_destination(source_facts, destination, flags, &guard, record, &destination_file);
    if (error != 0) {
        file_close(source_file);
        return refuse_destination(error, source, destination, flags, guard);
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
        // What the compare of /V is to read back must be on the medium first.
        if ((flags & XFER_VERIFY) != 0 && result == ST_OK && file_flush(destination_file) != 0)
            result = ST_WRITE_FAILED;
    }
    const int close_error = file_close(destination_file);
    if (!compare && close_error != 0 && result == ST_OK)
        result = ST_WRITE_FAILED;
    file_close(source_file);
    if (!compare)
        in_flight_end(slot);
    if (record != nullptr && !volume.local)
        time_carried = time_kept(record, destination, time_carried, source_facts.time);

    if (result != ST_OK)
        report_status(result, source);
    // Its line is said already: the bytes are right, the time is not.
    if (result == ST_OK && !time_carried)
        return ST_TIME_NOT_SET;
    return result;
}

StatusCode copy_file(const char* source, const char* destination, std::uint32_t flags,
                     DestinationRecord* record) {
    return transfer_file(source, destination,
                         flags & (XFER_FORCE | XFER_NO_OVERWRITE | XFER_VERIFY), record);
}

StatusCode compare_file(const char* source, const char* destination) {
    return transfer_file(source, destination, XFER_COMPARE);
}

StatusCode verify_file(const char* source, const char* destination) {
    return transfer_file(source, destination, XFER_COMPARE | XFER_VERIFY);
}
