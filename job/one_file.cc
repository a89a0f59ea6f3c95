#include "job/one_file.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "job/destination_path.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/times.h"
#include "platform/volume.h"
#include "platform/wildcard.h"
#include "transfer/transfer.h"
#include "walk/walker.h"

namespace {

// Copies in all that /V allows before it gives up on a file.
const int VERIFY_ATTEMPTS = 3;

void print_name_line(Output* lines, const char* name) {
    console_bytes(lines, "          ", 10);
    console_path(lines, name);
    console_bytes(lines, "\r", 1);
}

// The number, when the walk gave none, is the pool's to give.
void print_numbered_line(const FileWork& work, const char* path, const std::string& target) {
    if (work.number > 0) {
        char number[16];
        const int length = std::snprintf(number, sizeof number, "%d: ", work.number);
        console_bytes(work.lines, number, static_cast<std::size_t>(length));
    } else {
        pool_number_here(work.output);
    }
    console_path(work.lines, path);
    console_bytes(work.lines, " -> ", 4);
    console_path(work.lines, target.c_str());
    console_bytes(work.lines, "         \n", 10);
}

bool same_stamp(const FileStamp& source, const FileStamp& destination) {
    // Where the clocks go back, one local time names two instants.
    const bool same_offset = source.time.utc_offset == UTC_OFFSET_UNKNOWN ||
                             destination.time.utc_offset == UTC_OFFSET_UNKNOWN ||
                             source.time.utc_offset == destination.time.utc_offset;
    return source.length == destination.length && source.time.date == destination.time.date &&
           source.time.time == destination.time.time && same_offset;
}

// /D: the destination is a regular file of the length and time that a copy
// would give it, `existing` its facts. Status calls only: neither file is
// opened. The destination comes first, since a new file has none.
bool copy_is_there(const FileWork& work, const std::string& target, FileFacts* existing) {
    FileStamp destination;
    FileStamp source;
    return destination_stamp(target.c_str(), &destination, existing) &&
           source_stamp(work.path.c_str(), work.listed, &source) && same_stamp(source, destination);
}

// /D leaves a file alone only where a copy could be written: a copy there
// that is a twin of a file this run handled goes to the copy, which says so.
bool copy_stands(const FileWork& work, const std::string& target) {
    FileFacts existing = {};
    return copy_is_there(work, target, &existing) &&
           unchanged_copy_stands(target.c_str(), existing, work.record.get());
}

// The transfer flags of a copy, from the options.
std::uint32_t copy_flags(const JobOptions& options) {
    std::uint32_t flags = 0;
    if (options.force)
        flags |= XFER_FORCE;
    if (options.no_overwrite)
        flags |= XFER_NO_OVERWRITE;
    if (options.verify)
        flags |= XFER_VERIFY;
    return flags;
}

// /V: each copy is read back from its medium and compared before it takes
// its name, and made again while they differ, a bounded number of times. A
// copy that matched on a later attempt is a good copy. A copy that failed
// or was refused (/Z) has said so: copying again meets the same refusal.
StatusCode copy_and_verify(const char* path, const char* target, std::uint32_t flags,
                           const TransferContext& context) {
    for (int attempt = 1;; ++attempt) {
        const StatusCode copied = copy_file(path, target, flags, context);
        if (copied != ST_COPY_DIFFERS || (context.held_back != nullptr && *context.held_back))
            return copied;
        if (attempt == VERIFY_ATTEMPTS) {
            report_status(context.output, ST_VERIFY_FAILED, path);
            return ST_VERIFY_FAILED;
        }
    }
}

// With other copies in flight, the pool learns what each may write, and a
// complete copy takes its name in its turn where the destination is nearly
// full (pool_may_take_name).
void length_known(void* owner, std::int64_t length) {
    pool_file_length(static_cast<FileOutput*>(owner), length);
}

bool may_take_name(void* owner, const char* destination) {
    const std::string directory(
        destination, static_cast<std::size_t>(after_last(destination, '\\') - destination));
    return pool_may_take_name(static_cast<FileOutput*>(owner),
                              volume_free_bytes(directory.c_str()));
}

// The bytes of a file that ended well, for the run's summary.
void count_bytes_done(const RunState& run, StatusCode result, std::int64_t length) {
    if (result == ST_OK && run.done_bytes != nullptr)
        run.done_bytes->fetch_add(length, std::memory_order_relaxed);
}

}  // namespace

bool skips_unchanged(const JobOptions& options) {
    return options.skip_unchanged && !options.compare && !options.no_overwrite;
}

StatusCode do_file(const FileWork& work, const void* context) {
    const RunState& run = *static_cast<const RunState*>(context);
    // A file handed out before a stop request and not begun is not begun.
    if (stop_requested())
        return ST_INTERRUPTED;
    const char* path = work.path.c_str();
    const std::string target = destination_for(run, path);
    bool held_back = false;
    std::int64_t length = 0;
    TransferContext transfer = {work.lines, work.record.get(), work.work_space, work.alone,
                                &held_back};
    transfer.length = &length;
    if (!work.alone) {
        transfer.length_known = length_known;
        transfer.may_take_name = may_take_name;
        transfer.turn_owner = work.output;
    }
    if (run.options.compare) {
        const StatusCode compared = compare_file(path, target.c_str(), transfer);
        if (held_back)
            return ST_TRY_AGAIN_ALONE;
        count_bytes_done(run, compared, length);
        return compared;
    }
    if (skips_unchanged(run.options) && copy_stands(work, target))
        return ST_FILE_UNCHANGED;
    print_name_line(work.lines, after_last(path, '\\'));
    const std::uint32_t flags = copy_flags(run.options);
    const StatusCode result = run.options.verify
                                  ? copy_and_verify(path, target.c_str(), flags, transfer)
                                  : copy_file(path, target.c_str(), flags, transfer);
    if (held_back)
        return ST_TRY_AGAIN_ALONE;
    // A copy cut short is said where its lines stand: its new file is
    // gone, the destination as it was.
    if (result == ST_INTERRUPTED)
        report_status(work.lines, ST_INTERRUPTED, target.c_str());
    else
        print_numbered_line(work, path, target);
    count_bytes_done(run, result, length);
    return result;
}
