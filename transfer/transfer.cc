#include "transfer/transfer.h"

#include <cstring>

#include "messages/messages.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/process.h"
#include "platform/times.h"
#include "platform/volume.h"
#include "platform/wildcard.h"

namespace {

// What a failed open means: skip the file, skip the directory, leave the
// directory, or a plain failure. Every one is a failure of this file; the
// copy job, the only caller, goes on with the next file whatever it is.
StatusCode open_failure_result(int error) {
    switch (error) {
    case RT_NOT_FOUND:
    case RT_ACCESS:
    case RT_EXISTS:
    case ST_PATH_TOO_LONG:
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

// A want of room or of descriptors, which the copies in flight beside this
// one may have caused.
bool for_want_of_room(int code) {
    return code == RT_NO_SPACE || code == RT_TOO_MANY_OPEN || code == RT_TABLE_FULL;
}

// Every line the transfer says goes through here. A want of room or of
// descriptors met while other copies are in flight is not said but noted:
// the copy is tried again alone, and that try says it if it meets it too.
void say(const TransferContext& context, StatusCode code, const char* path) {
    if (!context.alone && for_want_of_room(code)) {
        if (context.held_back != nullptr)
            *context.held_back = true;
        return;
    }
    report_status(context.output, code, path);
}

// The copy keeps the source's last-write time; when it cannot be read or
// set, the destination keeps its own and the user is told.
bool carry_time_over(const TransferContext& context, const FileFacts& source,
                     FileHandle destination, const char* destination_path) {
    if (source.time_known && file_set_time(destination, source.time))
        return true;
    say(context, ST_TIME_NOT_SET, destination_path);
    return false;
}

StatusCode refuse_same_file(const TransferContext& context, const char* destination) {
    say(context, ST_SAME_FILE, destination);
    return ST_FILE_SKIPPED;
}

// /Z keeps what is there: said, but no failure.
StatusCode keep_existing(const TransferContext& context, const char* destination) {
    say(context, RT_EXISTS, destination);
    return ST_FILE_KEPT;
}

// The length of the UTF-8 sequence that starts with `lead`, 0 for a byte
// that starts none.
int utf8_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead < 0xC2 || lead > 0xF4)
        return 0;
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

bool is_utf8(const unsigned char* text) {
    while (*text != 0) {
        const int length = utf8_length(*text++);
        if (length == 0)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((*text++ & 0xC0) != 0x80)
                return false;
        }
    }
    return true;
}

// Characters that FAT, exFAT and NTFS refuse in a name, control
// characters besides, and bytes that are not UTF-8. A "/" in a name of the
// program's form is the "\" of a POSIX name (posix_conventions.h), which
// they refuse too.
bool refused_on_removable_drives(const char* path) {
    const char* name = std::strrchr(path, '\\');
    name = name != nullptr ? name + 1 : path;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
    for (const unsigned char* p = bytes; *p != 0; ++p) {
        if (*p < 0x20 || std::strchr("\"*:<>?|/", *p) != nullptr)
            return true;
    }
    return !is_utf8(bytes);
}

// A destination this run wrote for another source is kept: the second of
// two names that are one file on this file system must not replace the
// first. Unlike a file /Z keeps, this one is a failure: its source is
// copied nowhere.
StatusCode refuse_twin(const TransferContext& context, const char* destination) {
    say(context, RT_EXISTS, destination);
    return ST_FILE_FAILED;
}

bool holds_time(const FileFacts& file, FatTime time) {
    return file.time_known && file.time.date == time.date && file.time.time == time.time;
}

// Where the file system is not known to keep times, one status call after
// the copy took its name tells whether the time set took. A driver may lose
// the time as the copy takes its name (FAT through FUSE): then it is set
// again, by the name. True when the time `time_set` says was set stands;
// one that did not take is said.
bool time_kept(const TransferContext& context, const char* destination, bool time_set,
               FatTime time) {
    FileFacts left;
    if (!path_stamp(destination, &left))
        return time_set;
    // A second look that fails keeps the first: the time is then said not
    // to have taken.
    if (time_set && !holds_time(left, time) && path_set_time(destination, time))
        (void)path_stamp(destination, &left);
    if (!time_set || holds_time(left, time))
        return time_set;
    say(context, ST_TIME_NOT_SET, destination);
    return false;
}

// The copy checks that stand before anything is written. Returns 0 to go on,
// or the result of a refusal already reported. The source itself at the
// destination is refused whatever the options, and said as such; nothing is
// written of a file larger than the destination's file system holds.
StatusCode check_copy_target(const TransferContext& context, const FileFacts& source,
                             const char* source_path, const char* destination, std::uint32_t flags,
                             const VolumeFacts& volume) {
    if ((flags & (XFER_FORCE | XFER_NO_OVERWRITE)) && file_is_same(source, destination))
        return refuse_same_file(context, destination);
    if (volume.max_file_size >= 0 && source.length > volume.max_file_size) {
        say(context, ST_FILE_TOO_LARGE, source_path);
        return ST_FILE_TOO_LARGE;
    }
    return ST_OK;
}

// A compare reads the destination; with /V, as its medium holds it.
int open_compared(const char* destination, std::uint32_t flags, FileHandle* file) {
    if (flags & XFER_VERIFY)
        return file_open_read_back(destination, file, nullptr);
    return file_open_read(destination, file, nullptr);
}

// A failed open, create or naming of the destination is said with the
// source, as every failed open of the pair; the refusals that concern the
// destination itself name it. What stands at the final name (the source
// itself, a twin, a file /Z keeps, no regular file) is judged before, by
// judge_final_name. A copy's failure is the destination's: an I/O error
// there is a failure to write, never a read error of the source.
StatusCode refuse_destination(const TransferContext& context, int error, const char* source,
                              const char* destination, std::uint32_t flags,
                              const VolumeFacts& volume) {
    const bool copy = (flags & XFER_COMPARE) == 0;
    if (error == ST_SAME_FILE)
        return refuse_same_file(context, destination);
    // A name the drive refuses is said with the destination: the driver's
    // own error (not found, permission) would send the user to the source.
    // A compare meets bytes it cannot store as a name too. A file system
    // that stores such names (ext4 takes "a:b") failed for a cause of its
    // own, said as it is.
    if (error == ST_NAME_REFUSED ||
        (copy && names_may_be_refused(volume) && refused_on_removable_drives(destination)))
        say(context, ST_NAME_REFUSED, destination);
    else if (error == RT_FILE_TOO_LARGE)
        say(context, ST_FILE_TOO_LARGE, source);
    else if (error == ST_PATH_TOO_LONG)
        say(context, error, destination);
    else
        say(context, copy ? write_failure(error) : read_failure(error), source);
    return open_failure_result(error);
}

// --- a copy written aside -------------------------------------------------------

// A copy's turn on a file system that takes only so many at once
// (record_copy_begin): held from before its source is opened until its
// bytes are written, and given back before it takes its name, which may wait
// for other copies.
struct CopyTurn {
    DestinationRecord* record;  // null once given back, or never taken
};

void give_back(CopyTurn* turn) {
    if (turn->record != nullptr)
        record_copy_end(turn->record);
    turn->record = nullptr;
}

// One copy from the moment its source is open.
struct CopyPair {
    const char* source;
    const char* destination;
    std::uint32_t flags;
    DestinationRecord* record;
    FileHandle source_file;
    FileFacts source_facts;
    std::uint32_t work;
    VolumeFacts volume;
    const TransferContext* context;
    CopyTurn* turn;
};

bool forcing(std::uint32_t flags) {
    return (flags & XFER_FORCE) != 0 && (flags & XFER_NO_OVERWRITE) == 0;
}

// A system file (a device, a fifo, a socket) in the copy's place is never
// written into: /R replaces it by the copy, as it clears the attributes of a
// file; its node goes, the device stays.
bool replaces_system_file(const CopyPair& pair) {
    return forcing(pair.flags) && path_is_special(pair.destination);
}

// A name where something stands already may be taken unless it reaches a
// file this run handled for another source (a twin), or the system takes
// it for another file's short name and so reaches that file, which is not
// the copy's.
bool name_is_free_to_take(const DestinationRecord* record, const FileFacts& existing,
                          const char* destination) {
    if (record != nullptr && record_holds(record, existing, destination))
        return false;
    const char* backslash = std::strrchr(destination, '\\');
    const char* name = backslash != nullptr ? backslash + 1 : destination;
    return !may_be_short_name(name) || path_holds_name(destination);
}

// What stands at the final name, judged with the rules an open for writing
// had: refused, kept (/Z), a twin of a file this run wrote, or free to be
// taken. ST_OK to go on, with `found` saying what is there; otherwise the
// result, its line said.
StatusCode judge_final_name(const CopyPair& pair, FinalName* found) {
    const int error = final_name_check(pair.destination, &pair.source_facts, forcing(pair.flags),
                                       found, pair.volume.directory);
    if (error == ST_SAME_FILE)
        return refuse_destination(*pair.context, error, pair.source, pair.destination, pair.flags,
                                  pair.volume);
    if (found->exists && !name_is_free_to_take(pair.record, found->facts, pair.destination))
        return refuse_twin(*pair.context, pair.destination);
    // Only a regular file is an older copy: anything else in its place (a
    // link, a directory, a system file) gets the refusal of a copy that
    // cannot be written there, /Z or not.
    if (found->exists && !found->regular && !replaces_system_file(pair))
        return refuse_destination(*pair.context, error != 0 ? error : RT_ACCESS, pair.source,
                                  pair.destination, pair.flags, pair.volume);
    // The file /Z keeps stands for its source: another name of it is a twin.
    if (found->exists && (pair.flags & XFER_NO_OVERWRITE)) {
        if (pair.record != nullptr)
            record_handled(pair.record, found->facts, pair.destination);
        return keep_existing(*pair.context, pair.destination);
    }
    if (error != 0)
        return refuse_destination(*pair.context, error, pair.source, pair.destination, pair.flags,
                                  pair.volume);
    return ST_OK;
}

// The compare of /V on the copy not yet named: from its medium, against
// the source read again. ST_OK, ST_INTERRUPTED, or ST_COPY_DIFFERS with the
// difference said as a compare says it.
StatusCode read_back_compare(const CopyPair& pair, const PendingFile& pending) {
    FileHandle source_file = NO_FILE;
    FileFacts source_facts;
    int error = file_open_read(pair.source, &source_file, &source_facts);
    if (error != 0) {
        say(*pair.context, read_failure(error), pair.source);
        return ST_COPY_DIFFERS;
    }
    const std::uint32_t compare = XFER_COMPARE | XFER_VERIFY;
    const std::uint32_t work = secure_work_space(compare, pair.context->work_space);
    FileHandle copy = NO_FILE;
    StatusCode result = ST_OK;
    if (work == 0)
        result = ST_LACK_OF_MEMORY;
    else if ((error = pending_open_read_back(pending, &copy)) != 0)
        result = open_failure_result(error);
    else
        result = transfer_chunks(copy, source_file, source_facts.length, compare, work,
                                 pair.context->output);
    // Files only read have nothing to lose at their close.
    if (copy != NO_FILE)
        (void)file_close(copy);
    (void)file_close(source_file);
    if (result == ST_OK || result == ST_INTERRUPTED)
        return result;
    say(*pair.context, error != 0 ? read_failure(error) : result, pair.source);
    return ST_COPY_DIFFERS;
}

// The bytes, the length, the time, and with /V the flush and the compare,
// all before the copy has a name. ST_OK, or the failure, not yet said.
StatusCode complete_pending(const CopyPair& pair, const PendingFile& pending, bool* time_carried) {
    StatusCode result = transfer_chunks(pending.file, pair.source_file, pair.source_facts.length,
                                        pair.flags, pair.work, pair.context->output);
    if (result != ST_OK)
        return result;
    *time_carried = carry_time_over(*pair.context, pair.source_facts, pending.file,
                                    pair.destination);
    if ((pair.flags & XFER_VERIFY) == 0)
        return ST_OK;
    if (file_flush(pending.file) != 0)
        return ST_WRITE_FAILED;
    return read_back_compare(pair, pending);
}

// Where the destination is nearly full, a complete copy takes its name in
// its turn; one held back is dropped and tried again alone.
bool held_back_from_name(const CopyPair& pair) {
    const TransferContext& context = *pair.context;
    if (context.may_take_name == nullptr ||
        context.may_take_name(context.turn_owner, pair.destination))
        return false;
    if (context.held_back != nullptr)
        *context.held_back = true;
    return true;
}

// The complete copy takes its final name, the rules checked once more on
// what stands there now: a name that appeared since the copy began is kept
// under /Z and judged like any other without it. ST_OK, or the result, its
// line said.
StatusCode place_copy(const CopyPair& pair, PendingFile* pending) {
    if (held_back_from_name(pair))
        return RT_NO_SPACE;
    for (int look = 0;; ++look) {
        FinalName found = {};
        const StatusCode judged = judge_final_name(pair, &found);
        if (judged != ST_OK)
            return judged;
        // /R clears only once the copy is complete: a copy that failed has
        // left them as they were.
        const PlaceMode mode = !found.exists                          ? PLACE_NEW
                               : forcing(pair.flags) && found.regular ? PLACE_REPLACE_CLEARED
                                                                      : PLACE_REPLACE;
        const int error = pending_place(pending, pair.destination, mode);
        if (error == 0)
            return ST_OK;
        if (pending->close_failed) {
            say(*pair.context, ST_WRITE_FAILED, pair.source);
            return ST_WRITE_FAILED;
        }
        // A free name taken meanwhile is looked at, once. A name that cannot
        // be taken for a cause the runtime has no number for (a rename across
        // devices) is a failure to write the copy.
        if (error != RT_EXISTS || found.exists || look > 0)
            return refuse_destination(*pair.context, error == RT_OTHER ? RT_IO_ERROR : error,
                                      pair.source, pair.destination, pair.flags, pair.volume);
    }
}

// A copy that fails or is cut short leaves the destination as it was:
// absent, or the older copy, untouched.
StatusCode copy_aside(const CopyPair& pair) {
    PendingFile pending;
    pending.directory = pair.volume.directory;
    FileFacts made = {};
    const int error = pending_create(pair.destination, &pair.source_facts, &pending, &made);
    if (error != 0)
        return refuse_destination(*pair.context, error, pair.source, pair.destination, pair.flags,
                                  pair.volume);
    pending.write_through = (pair.flags & XFER_VERIFY) != 0;
    // A stop while it is written is said by the caller, which knows the file.
    bool time_carried = true;
    StatusCode result = complete_pending(pair, pending, &time_carried);
    give_back(pair.turn);
    if (result == ST_INTERRUPTED) {
        pending_drop(&pending);
        return result;
    }
    if (result != ST_OK) {
        pending_drop(&pending);
        if (result != ST_COPY_DIFFERS)
            say(*pair.context, result, pair.source);
        return result;
    }
    result = place_copy(pair, &pending);
    pending_drop(&pending);
    if (result != ST_OK)
        return result;
    if (pair.record != nullptr)
        record_handled(pair.record, made, pair.destination);
    if (pair.record != nullptr && !pair.volume.local)
        time_carried = time_kept(*pair.context, pair.destination, time_carried,
                                 pair.source_facts.time);
    return time_carried ? ST_OK : ST_TIME_NOT_SET;
}

// A compare reads the destination where it stands, whatever it is.
StatusCode compare_opened(const TransferContext& context, const char* source,
                          const char* destination, std::uint32_t flags, FileHandle source_file,
                          const FileFacts& source_facts, std::uint32_t work) {
    FileHandle destination_file = NO_FILE;
    const int error = open_compared(destination, flags, &destination_file);
    if (error != 0)
        return refuse_destination(context, error, source, destination, flags,
                                  VolumeFacts{true, -1});
    const StatusCode result = transfer_chunks(destination_file, source_file, source_facts.length,
                                              flags, work, context.output);
    // Only read: nothing to lose at its close.
    (void)file_close(destination_file);
    if (result != ST_OK && result != ST_INTERRUPTED)
        say(context, result, source);
    return result;
}

StatusCode copy_opened(const CopyPair& pair) {
    const StatusCode refusal = check_copy_target(*pair.context, pair.source_facts, pair.source,
                                                 pair.destination, pair.flags, pair.volume);
    if (refusal != ST_OK)
        return refusal;
    // Refusals come before any byte is written, and are asked again just
    // before the copy is named.
    FinalName found;
    const StatusCode judged = judge_final_name(pair, &found);
    if (judged != ST_OK)
        return judged;
    return copy_aside(pair);
}

StatusCode transfer_opened(const char* source, const char* destination, std::uint32_t flags,
                           const TransferContext& context, CopyTurn* turn);

}  // namespace

// A copy waits, before its source is opened, for its turn on a file system
// that takes only so many at once; one that a stop request finds waiting is
// not begun.
StatusCode transfer_file(const char* source, const char* destination, std::uint32_t flags,
                         const TransferContext& context) {
    CopyTurn turn = {nullptr};
    if ((flags & XFER_COMPARE) == 0 && context.record != nullptr) {
        record_facts(context.record, destination);
        record_copy_begin(context.record);
        turn.record = context.record;
        if (stop_requested()) {
            give_back(&turn);
            return ST_INTERRUPTED;
        }
    }
    const StatusCode result = transfer_opened(source, destination, flags, context, &turn);
    give_back(&turn);
    return result;
}

namespace {

StatusCode transfer_opened(const char* source, const char* destination, std::uint32_t flags,
                           const TransferContext& context, CopyTurn* turn) {
    const bool compare = (flags & XFER_COMPARE) != 0;
    DestinationRecord* record = compare ? nullptr : context.record;
    FileHandle source_file = NO_FILE;
    FileFacts source_facts;
    int error = file_open_read(source, &source_file, &source_facts);
    if (error != 0) {
        say(context, read_failure(error), source);
        return open_failure_result(error);
    }
    if (context.length_known != nullptr)
        context.length_known(context.turn_owner, source_facts.length);
    if (context.length != nullptr)
        *context.length = source_facts.length;
    // The working space comes first: a copy that cannot run must leave an
    // existing destination as it was, bytes, time and attributes.
    const std::uint32_t work = secure_work_space(flags, context.work_space);
    if (work == 0) {
        // The source is only read: nothing to lose at its close.
        (void)file_close(source_file);
        say(context, ST_LACK_OF_MEMORY, source);
        return ST_LACK_OF_MEMORY;
    }
    const VolumeFacts volume = record != nullptr ? record_facts(record, destination)
                                                 : VolumeFacts{true, -1};
    StatusCode result;
    if (compare) {
        result = compare_opened(context, source, destination, flags, source_file, source_facts,
                                work);
    } else {
        const CopyPair pair = {source,       destination, flags,  record,   source_file,
                               source_facts, work,        volume, &context, turn};
        result = copy_opened(pair);
    }
    // Only read: nothing to lose at its close, as the closes above.
    (void)file_close(source_file);
    return result;
}

}  // namespace

bool unchanged_copy_stands(const char* destination, const FileFacts& existing,
                           DestinationRecord* record) {
    if (!name_is_free_to_take(record, existing, destination))
        return false;
    if (record != nullptr)
        record_handled(record, existing, destination);
    return true;
}

StatusCode copy_file(const char* source, const char* destination, std::uint32_t flags,
                     const TransferContext& context) {
    return transfer_file(source, destination,
                         flags & (XFER_FORCE | XFER_NO_OVERWRITE | XFER_VERIFY), context);
}

StatusCode compare_file(const char* source, const char* destination,
                        const TransferContext& context) {
    return transfer_file(source, destination, XFER_COMPARE, context);
}
