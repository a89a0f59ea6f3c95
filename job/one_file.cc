#include "job/one_file.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "job/destination_path.h"
#include "messages/messages.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/times.h"
#include "platform/wildcard.h"
#include "transfer/transfer.h"
#include "walk/walker.h"

namespace {

// Copies in all that /V allows before it gives up on a file.
const int VERIFY_ATTEMPTS = 3;

void print_name_line(const char* name) {
    console_bytes("          ", 10);
    console_path(name);
    console_bytes("\r", 1);
}

// The number, when the walk gave none, is the pool's to give.
void print_numbered_line(const FileWork& work, const char* path, const std::string& target) {
    if (work.number > 0) {
        char number[16];
        const int length = std::snprintf(number, sizeof number, "%d: ", work.number);
        console_bytes(number, static_cast<std::size_t>(length));
    } else {
        pool_number_here(work.output);
    }
    console_path(path);
    console_bytes(" -> ", 4);
    console_path(target.c_str());
    console_bytes("         \n", 10);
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
                           DestinationRecord* record, std::int32_t stack_excess) {
    for (int attempt = 1;; ++attempt) {
        const StatusCode copied = copy_file(path, target, flags, record, stack_excess);
        if (copied != ST_COPY_DIFFERS)
            return copied;
        if (attempt == VERIFY_ATTEMPTS) {
            report_status(ST_VERIFY_FAILED, path);
            return ST_VERIFY_FAILED;
        }
    }
}

}  // namespace

bool skips_unchanged(const JobOptions& options) {
    return options.skip_unchanged && !options.compare && !options.no_overwrite;
}

namespace {

// One file; `stack_excess` is what the thread's stack has more than the
// walk's had where it handed the file out.
StatusCode file_with_stack_excess(const FileWork& work, const void* context,
                                  std::int32_t stack_excess) {
    const RunState& run = *static_cast<const RunState*>(context);
    // A file handed out before a stop request and not begun is not begun.
    if (stop_requested())
        return ST_INTERRUPTED;
    const char* path = work.path.c_str();
    const std::string target = destination_for(run, path);
    if (run.options.compare)
        return compare_file(path, target.c_str(), stack_excess);
    if (skips_unchanged(run.options) && copy_stands(work, target))
        return ST_FILE_UNCHANGED;
    print_name_line(after_last(path, '\\'));
    const std::uint32_t flags = copy_flags(run.options);
    DestinationRecord* record = work.record.get();
    const StatusCode result =
        run.options.verify ? copy_and_verify(path, target.c_str(), flags, record, stack_excess)
                           : copy_file(path, target.c_str(), flags, record, stack_excess);
    if (result != ST_INTERRUPTED)
        print_numbered_line(work, path, target);
    return result;
}

}  // namespace

// Both roads measure here, against the figure the walk took where it handed
// the file out: a file takes the same chunks on the walk's thread, whose
// stack holds this frame below the walk's, as on a worker's.
StatusCode do_file(const FileWork& work, const void* context) {
    const std::int64_t own = work_space_free();
    const std::int64_t excess = work.work_space != 0 ? own - work.work_space : 0;
    return file_with_stack_excess(work, context, static_cast<std::int32_t>(excess));
}

StatusCode do_file_on_worker(const FileWork& work, const void* context) {
    return do_file(work, context);
}
