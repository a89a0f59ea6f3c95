// The copy job: complete the source pattern and check that it names
// something; walk it, making or checking each destination directory on entry;
// copy or compare each file delivered and print its lines.
#include "job/job.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job/destination_directory.h"
#include "job/destination_path.h"
#include "job/one_file.h"
#include "job/parallel_run.h"
#include "job/pool.h"
#include "job/source_checks.h"
#include "messages/messages.h"
#include "platform/dir_entry.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/times.h"
#include "platform/wildcard.h"
#include "transfer/file_identity.h"
#include "walk/walker.h"

// Each worker holds a source, its copy and the descriptor of the copy's
// directory open, with /V besides the source again and the copy read back;
// the walk holds the searches of a directory and of its parent.
static const int OPEN_FILES_PER_WORKER = 3;
static const int OPEN_FILES_TO_VERIFY = 2;
static const int WALK_SEARCHES = 2;

namespace {

// The identity of a destination there already, from the listing of its
// directory where it gave one. A name the listing does not hold is looked
// up: where the file system ignores case, or takes another form of a name,
// it may still reach a file there.
bool destination_identity(const ParallelRun& parallel, const std::string& target,
                          FileIdentity* identity) {
    const auto found = parallel.identities_listed
                           ? parallel.listed.index_by_name.find(after_last(target.c_str(), '\\'))
                           : parallel.listed.index_by_name.end();
    if (found == parallel.listed.index_by_name.end())
        return existing_identity(target.c_str(), &identity->volume, &identity->index);
    identity->volume = parallel.listed.volume;
    identity->index = found->second;
    return true;
}

// The count of the numbered line is given in walk order, as the file is
// handed out; under /D the files before one may yet be skipped without a
// line: the pool gives the count.
void handle_file(RunState* run, const char* path, const DirEntry& entry) {
    ++run->delivered_count;
    ParallelRun& parallel = run->parallel;
    FileWork work = {path, 0, work_space_free(), parallel.record};
    const bool skips = skips_unchanged(run->options);
    if (skips)
        work.listed = listed_stamp(entry);
    if (!run->options.compare && !skips)
        work.number = ++run->copied_count;
    const std::string target = destination_for(*run, path);
    // A destination there already may be another name of one that an
    // earlier file writes: its identity keeps the two apart. Looking costs a
    // search of the directory that waits for the files being made in it.
    FileIdentity identity;
    const bool exists = !run->options.compare && !parallel.directory_made &&
                        destination_identity(parallel, target, &identity);
    // A name that may be a short one reaches the file that holds that short
    // name when it is opened, which the files before it may create: it is
    // copied alone, after them and before the files after it, as one worker
    // would.
    const bool alone = !run->options.compare && may_be_short_name(after_last(path, '\\'));
    if (alone)
        pool_wait_idle(parallel.pool, &parallel.finished);
    pool_hand_out(parallel.pool, std::move(work), target, exists ? &identity : nullptr,
                  &parallel.finished);
    if (alone)
        pool_wait_idle(parallel.pool, &parallel.finished);
    count_finished(run);
}

// The walk, with its workers.
StatusCode walk_with_workers(RunState* run, WalkCallback callback, int workers) {
    ParallelRun& parallel = run->parallel;
    parallel.record = directory_record(&run->copy_turns);
    parallel.pool = pool_start(workers, do_file, run, &run->lines);
    const std::uint32_t flags = (run->options.subdirectories ? WALK_RECURSE : 0) |
                                (run->options.whole_tree ? WALK_TREE : 0);
    const StatusCode walked = walk_directory(run->source_spec.c_str(), callback, run, flags,
                                             &run->lines, &run->walk_lines);
    pool_finish(parallel.pool, &parallel.finished);
    parallel.pool = nullptr;
    count_finished(run);
    return walked;
}

// /V: what each copy took as its name is on the medium too. Each
// destination directory is flushed once, after the last name taken in it:
// once every file is done.
void flush_destination_directories(RunState* run) {
    for (const auto& used : run->destination_names) {
        const char* shown = used.second.empty() ? "." : used.second.c_str();
        if (dir_flush(used.second.c_str()) != 0)
            report_failure(run, ST_WRITE_FAILED, shown);
    }
}

}  // namespace

RunState new_run(const std::string& source_spec, const std::string& dest_dir,
                 const JobOptions& options) {
    // Counts at 0, one worker, no workers running.
    return RunState{source_spec, dest_dir, options, 0, 0, 0, 1, {}, {}, {}, {}, {}};
}

int workers_for_open_files(int asked, int open_file_room, bool verify) {
    const int per_worker = OPEN_FILES_PER_WORKER + (verify ? OPEN_FILES_TO_VERIFY : 0);
    const int affordable = (open_file_room - WALK_SEARCHES) / per_worker;
    return std::max(1, std::min(asked, affordable));
}

// A file's name is the last component of its path; of the entry, /D takes
// what the listing told of the file.
StatusCode job_callback(int event, const char* path, DirEntry entry, void* context) {
    RunState* run = static_cast<RunState*>(context);
    // After a stop request nothing more is made, copied or compared: every
    // directory is left, and start_job ends the run.
    if (stop_requested())
        return ST_LEAVE_DIR;
    if (event != WALK_FILE && run->parallel.pool != nullptr) {
        pool_wake(run->parallel.pool, &run->parallel.finished);
        count_finished(run);
    }
    switch (event) {
    case WALK_ENTER_DIR:
        return enter_directory(run, path, destination_for(*run, path));
    case WALK_FILE:
        handle_file(run, path, entry);
        return ST_OK;
    default:
        return ST_OK;
    }
}

StatusCode start_job(RunState* run, WalkCallback callback) {
    if (run->options.skip_unchanged && run->options.compare)
        announce_status(&run->lines, ST_COMPARE_READS_ALL);
    const std::string as_given = run->source_spec;
    const bool user_pattern = is_user_pattern(as_given);
    if (!check_source(run, as_given))
        return ST_OK;
    const int failures_before = run->failures;
    const int workers = run->jobs > 1 ? workers_for_open_files(run->jobs, open_file_room(),
                                                               run->options.verify)
                                      : 1;
    const StatusCode walked = walk_with_workers(run, callback, workers);
    if (run->options.verify && !run->options.compare && !stop_requested())
        flush_destination_directories(run);
    // Wherever the stop came, in a file's copy, between two files or while
    // the walk read a directory, the run ends here, once the workers are
    // done; the files it cut short have said so where their lines stand.
    if (stop_requested())
        return ST_INTERRUPTED;
    if (walked == ST_FATAL)
        return ST_FATAL;
    // The walker said them itself: directories it could not read or that
    // lead back up the tree.
    run->failures += run->walk_lines;
    // A nightly job must learn that its pattern found nothing; a walk that
    // failed somewhere has said why already.
    if (user_pattern && run->delivered_count == 0 && run->failures == failures_before)
        report_failure(run, RT_NOT_FOUND, as_given.c_str());
    return ST_OK;
}
