// The copy job: complete the source pattern and check that it names
// something; walk it, making or checking each destination directory on entry;
// copy or compare each file delivered and print its lines.
#include "job/job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "job/pool.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "platform/wildcard.h"
#include "transfer/in_flight.h"
#include "transfer/transfer.h"
#include "walk/walker.h"

// Copies in all that /V allows before it gives up on a file.
static const int VERIFY_ATTEMPTS = 3;

// Paths are held to what a command-line word may hold.
static const std::size_t PATH_LIMIT = 1024;

// Each worker holds a source and a destination open; the walk holds the
// searches of a directory and of its parent.
static const int FILES_PER_WORKER = 2;
static const int WALK_SEARCHES = 2;

// Where a directory is on its file system.
struct DirectoryIdentity {
    std::uint64_t volume;
    std::uint64_t index;
};

// The walk with workers: the pool, and the directories whose files may be
// in flight, so that none of them is listed or written into meanwhile.
struct ParallelRun {
    WorkerPool* pool;
    std::shared_ptr<DestinationRecord> record;  // the current destination directory's
    std::vector<StatusCode> finished;
    std::vector<DirectoryIdentity> sources;       // source directories entered
    std::vector<DirectoryIdentity> destinations;  // the destinations of those
    // The current destination directory was made by this run: nothing in it
    // was there before, so no file of it can be another name of one there.
    bool directory_made;
    // The identities of the files there already, where the listing gives
    // them: no status call a file.
    bool identities_listed;
    ListedIdentities listed;
};

namespace {

// Length of the source prefix: the source pattern up to and including its
// last backslash. Every path the walker delivers begins with it, except the
// top directory itself.
std::size_t source_prefix_length(const std::string& source_spec) {
    const std::size_t last = source_spec.rfind('\\');
    return last == std::string::npos ? 0 : last + 1;
}

bool has_wildcard(const char* text) {
    return std::strpbrk(text, "*?") != nullptr;
}

bool fits_path_limit(std::size_t length) {
    return length < PATH_LIMIT;
}

// Says a problem of the run and counts it as a failure.
void fail(RunState* run, StatusCode code, const char* path) {
    report_status(code, path);
    ++run->failures;
}

// A source pattern without a backslash names files of the current directory:
// give it the ".\" the destination mapping needs, as the walk would.
bool make_relative_explicit(std::string* source_spec) {
    if (source_spec->find('\\') != std::string::npos)
        return true;
    const std::string explicit_spec = relative_to_current(source_spec->c_str());
    if (!fits_path_limit(explicit_spec.size()))
        return false;
    *source_spec = explicit_spec;
    return true;
}

// "C:" of "C:\*.*": the root of a drive, which the walk itself reports when
// it cannot be read.
bool is_drive_alone(const std::string& directory) {
    return directory.size() == 2 && path_has_drive_prefix(directory.c_str());
}

// True when the file pass would deliver something for the pattern: a plain
// name is found by the very rule the walk then applies (letters in either
// case, the long name only). A directory that cannot be read counts as
// found, so that the walk says what stops it.
bool search_finds_file(const char* spec) {
    const std::uint32_t file_mask = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
    DirSearch search;
    DirEntry entry;
    int error = 0;
    bool found = search_first(spec, file_mask, &search, &entry, &error);
    while (found && (entry.attributes & ATTR_DIRECTORY) != 0)
        found = search_next(&search, &entry);
    search_close(&search);
    return found || error != 0;
}

// Checks that the pattern's directory exists and that a plain name
// names something; reports and returns false otherwise. A path the host
// cannot take at all is said as too long rather than missing.
bool source_exists(RunState* run, const char* as_given) {
    const std::string& spec = run->source_spec;
    const std::size_t prefix = source_prefix_length(spec);
    std::string directory(spec, 0, prefix > 0 ? prefix - 1 : 0);
    if (!directory.empty() && !is_drive_alone(directory) && !is_directory(directory.c_str())) {
        const bool too_long = path_too_long(directory.c_str());
        fail(run, too_long ? ST_PATH_TOO_LONG : RT_PATH_NOT_FOUND, directory.c_str());
        return false;
    }
    if (!has_wildcard(spec.c_str() + prefix) && !search_finds_file(spec.c_str())) {
        fail(run, path_too_long(spec.c_str()) ? ST_PATH_TOO_LONG : RT_NOT_FOUND, as_given);
        return false;
    }
    return true;
}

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

// /D as it acts: a compare reads every file, and /Z keeps every file
// that is there already.
bool skips_unchanged(const JobOptions& options) {
    return options.skip_unchanged && !options.compare && !options.no_overwrite;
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
// would give it. Status calls only: neither file is opened. The
// destination comes first, since a new file has none.
bool copy_is_there(const FileWork& work, const std::string& target) {
    FileStamp destination;
    FileStamp source;
    return destination_stamp(target.c_str(), &destination) &&
           source_stamp(work.path.c_str(), work.listed, &source) && same_stamp(source, destination);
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
                           DestinationRecord* record) {
    for (int attempt = 1;; ++attempt) {
        const StatusCode copied = copy_file(path, target, flags, record);
        if (copied != ST_COPY_DIFFERS)
            return copied;
        if (attempt == VERIFY_ATTEMPTS) {
            report_status(ST_VERIFY_FAILED, path);
            return ST_VERIFY_FAILED;
        }
    }
}

// The one place where a file's result is judged. Whatever it is, the walk
// goes on with the next file: a transfer's skip or leave answer is never
// passed to the walker, since one file that cannot be opened says nothing
// of its neighbours. A file /Z kept was reported but is no failure; a file
// cut short by a stop request is the end of the run, not a failure.
void count_result(RunState* run, StatusCode result) {
    if (result != ST_OK && result != ST_FILE_KEPT && result != ST_FILE_UNCHANGED &&
        result != ST_INTERRUPTED)
        ++run->failures;
}

// The files the workers have finished, judged on the walk's thread, which
// alone keeps the run's counts.
void count_finished(RunState* run) {
    for (const StatusCode result : run->parallel->finished)
        count_result(run, result);
    run->parallel->finished.clear();
}

// An empty path names the current directory, or the root of the current
// drive for a source pattern directly below it.
bool identity_of(const std::string& directory, const char* empty_means, DirectoryIdentity* id) {
    return path_identity(directory.empty() ? empty_means : directory.c_str(), &id->volume,
                         &id->index);
}

bool listed_in(const std::vector<DirectoryIdentity>& list, const DirectoryIdentity& id) {
    return std::any_of(list.begin(), list.end(), [&id](const DirectoryIdentity& other) {
        return other.volume == id.volume && other.index == id.index;
    });
}

// Files in flight read from the source directories entered so far and write
// into their destinations. A directory about to be listed that is one of
// those destinations, or a destination that is one of those sources, must
// wait for them: one worker would have finished them by now. A directory
// that cannot be looked at waits as well.
void keep_apart_from_files_in_flight(RunState* run, const char* source, const std::string& target) {
    ParallelRun* parallel = run->parallel;
    DirectoryIdentity source_id;
    DirectoryIdentity target_id;
    const bool known = identity_of(source, "\\", &source_id) &&
                       identity_of(target, ".", &target_id);
    if (!known || listed_in(parallel->destinations, source_id) ||
        listed_in(parallel->sources, target_id)) {
        pool_wait_idle(parallel->pool, &parallel->finished);
        count_finished(run);
    }
    if (known) {
        parallel->sources.push_back(source_id);
        parallel->destinations.push_back(target_id);
    }
}

StatusCode make_or_check_directory(RunState* run, const std::string& target, bool* made) {
    *made = false;
    if (target.empty() || is_directory(target.c_str()))
        return ST_OK;
    if (run->options.compare) {
        fail(run, RT_PATH_NOT_FOUND, target.c_str());
        return ST_SKIP_DIR;
    }
    if (const int error = dir_create(target.c_str())) {
        const StatusCode code = error == RT_PATH_TOO_LONG  ? ST_PATH_TOO_LONG
                                : error == RT_NAME_REFUSED ? ST_NAME_REFUSED
                                                           : ST_MKDIR_FAILED;
        fail(run, code, target.c_str());
        return ST_SKIP_DIR;
    }
    *made = true;
    return ST_OK;
}

// Each destination directory has a record of its own: with workers, files
// of the directory before may still be writing to theirs.
// Each directory's record notes the files written in the run's.
std::shared_ptr<DestinationRecord> directory_record(RunState* run) {
    auto record = std::make_shared<DestinationRecord>();
    record->run_files = &run->files_written;
    return record;
}

void new_destination_record(RunState* run) {
    if (run->parallel == nullptr) {
        record_reset(&run->destination);
        run->destination.run_files = &run->files_written;
        return;
    }
    run->parallel->record = directory_record(run);
}

typedef std::pair<std::uint64_t, std::uint64_t> Identity;

// The directory part of the source pattern, as the walk names it; the
// root of the current drive when it is empty.
std::string source_directory(const std::string& source_spec) {
    const std::size_t prefix = source_prefix_length(source_spec);
    std::string directory(source_spec, 0, prefix > 0 ? prefix - 1 : 0);
    if (directory.empty() || is_drive_alone(directory))
        directory += '\\';
    return directory;
}

// A name that reaches a directory only through the file system's own name
// rules, where another name of the run's has filled one: on FAT and exFAT
// through FUSE each name has an identity of its own, so only the listing
// tells that Sub and sub are one directory.
bool reaches_twin_of_used(const RunState& run, const std::string& target) {
    const auto range = run.destination_names.equal_range(twin_key(target));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second != target)
            return !path_listed_as_itself(target.c_str());
    }
    return false;
}

// A destination directory is filled for one source directory only, and
// with /S never one inside the source, which the walk reads: one that lies
// there after all (a link leads there) is said as a cyclic copy, one
// already filled for another source directory (a link to it; Sub and sub
// where case is ignored) as existing, and its files are skipped. One the
// run made is new: neither. The directory is then noted as filled.
StatusCode refuse_used_directory(RunState* run, const std::string& target, bool made) {
    const char* shown = target.empty() ? "." : target.c_str();
    if (!made && run->options.subdirectories &&
        dir_lies_within(shown, source_directory(run->source_spec).c_str())) {
        fail(run, ST_CYCLIC_COPY, shown);
        return ST_SKIP_DIR;
    }
    Identity id;
    const bool known = path_identity(shown, &id.first, &id.second);
    const auto used = known ? run->destinations_used.find(id) : run->destinations_used.end();
    if (!made && ((used != run->destinations_used.end() && used->second != target) ||
                  reaches_twin_of_used(*run, target))) {
        fail(run, RT_EXISTS, shown);
        return ST_SKIP_DIR;
    }
    if (known)
        run->destinations_used.emplace(id, target);
    run->destination_names.emplace(twin_key(target), target);
    return ST_OK;
}

StatusCode enter_directory(RunState* run, const char* source, const std::string& target) {
    new_destination_record(run);
    bool made = false;
    StatusCode result = make_or_check_directory(run, target, &made);
    if (result == ST_OK && !run->options.compare)
        result = refuse_used_directory(run, target, made);
    if (run->parallel != nullptr) {
        ParallelRun* parallel = run->parallel;
        parallel->directory_made = made;
        parallel->identities_listed = result == ST_OK && !made && !run->options.compare &&
                                      listed_identities(target.c_str(), &parallel->listed);
    }
    // A compare writes nothing, so what it lists cannot change under it.
    if (result == ST_OK && run->parallel != nullptr && !run->options.compare)
        keep_apart_from_files_in_flight(run, source, target);
    return result;
}

// One file, whole, with its lines: on the walk's thread or on a worker's.
// `context` is the run, whose pattern, destination and options no one
// changes during the walk.
StatusCode do_file(const FileWork& work, const void* context) {
    const RunState& run = *static_cast<const RunState*>(context);
    // A file handed out before a stop request and not begun is not begun.
    if (stop_requested())
        return ST_INTERRUPTED;
    const char* path = work.path.c_str();
    const std::string target = destination_for(run, path);
    if (run.options.compare)
        return compare_file(path, target.c_str());
    if (skips_unchanged(run.options) && copy_is_there(work, target))
        return ST_FILE_UNCHANGED;
    print_name_line(after_last(path, '\\'));
    const std::uint32_t flags = copy_flags(run.options);
    DestinationRecord* record = work.record.get();
    const StatusCode result = run.options.verify
                                  ? copy_and_verify(path, target.c_str(), flags, record)
                                  : copy_file(path, target.c_str(), flags, record);
    if (result != ST_INTERRUPTED)
        print_numbered_line(work, path, target);
    return result;
}

// A file on a worker's thread: with the chunks the walk's thread would have
// taken, whose stack holds the walk's frames besides.
StatusCode do_file_on_worker(const FileWork& work, const void* context) {
    const std::uint32_t own = work_space_free();
    work_space_set_excess(work.work_space != 0 && own > work.work_space ? own - work.work_space
                                                                        : 0);
    const StatusCode result = do_file(work, context);
    work_space_set_excess(0);
    return result;
}

// The identity of a destination there already, from the listing of its
// directory where it gave one. A name the listing does not hold is looked
// up: where the file system ignores case, or takes another form of a name,
// it may still reach a file there.
bool destination_identity(const ParallelRun& parallel, const std::string& target,
                          std::uint64_t identity[2]) {
    const auto found = parallel.identities_listed
                           ? parallel.listed.index_by_name.find(after_last(target.c_str(), '\\'))
                           : parallel.listed.index_by_name.end();
    if (found == parallel.listed.index_by_name.end())
        return existing_identity(target.c_str(), &identity[0], &identity[1]);
    identity[0] = parallel.listed.volume;
    identity[1] = found->second;
    return true;
}

// The count of the numbered line is given in walk order, as the file is
// handed out; a file that /D skips gives it back. With workers under /D the
// files before one may not be done yet: the pool gives the count.
void handle_file(RunState* run, const char* path, const DirEntry& entry) {
    ++run->delivered_count;
    FileWork work = {path, 0, 0, nullptr};
    const bool skips = skips_unchanged(run->options);
    if (skips)
        work.listed = listed_stamp(entry);
    if (!run->options.compare && !(skips && run->parallel != nullptr))
        work.number = ++run->copied_count;
    if (run->parallel == nullptr) {
        // The run's own record, which outlives the file.
        work.record = std::shared_ptr<DestinationRecord>(std::shared_ptr<void>(),
                                                         &run->destination);
        const StatusCode result = do_file(work, run);
        if (result == ST_FILE_UNCHANGED)
            --run->copied_count;
        count_result(run, result);
        return;
    }
    work.record = run->parallel->record;
    work.work_space = work_space_free();
    const std::string target = destination_for(*run, path);
    // A destination there already may be another name of one that an
    // earlier file writes: its identity keeps the two apart. Looking costs a
    // search of the directory that waits for the files being made in it.
    std::uint64_t identity[2];
    const bool exists = !run->options.compare && !run->parallel->directory_made &&
                        destination_identity(*run->parallel, target, identity);
    // A name that may be a short one reaches the file that holds that short
    // name when it is opened, which the files before it may create: it is
    // copied alone, after them and before the files after it, as one worker
    // would.
    const bool alone = !run->options.compare && may_be_short_name(after_last(path, '\\'));
    if (alone)
        pool_wait_idle(run->parallel->pool, &run->parallel->finished);
    pool_hand_out(run->parallel->pool, std::move(work), target, exists ? identity : nullptr,
                  &run->parallel->finished);
    if (alone)
        pool_wait_idle(run->parallel->pool, &run->parallel->finished);
    count_finished(run);
}

// The walk, with workers when more than one can be had.
StatusCode walk_with_workers(RunState* run, WalkCallback callback, int workers) {
    ParallelRun parallel = {nullptr, directory_record(run), {}, {}, {}, false, false, {}};
    if (workers > 1)
        parallel.pool = pool_start(workers, do_file_on_worker, run);
    if (parallel.pool != nullptr)
        run->parallel = &parallel;
    const StatusCode walked = walk_directory(run->source_spec.c_str(), callback, run,
                                             run->options.subdirectories ? WALK_RECURSE : 0);
    if (run->parallel != nullptr) {
        pool_finish(parallel.pool, &parallel.finished);
        count_finished(run);
        run->parallel = nullptr;
    }
    return walked;
}

// The directory a path lies in: its parent, "." for a bare name (on a drive
// of its own, that drive's current directory).
std::string parent_directory(const std::string& path) {
    const bool drive = path_has_drive_prefix(path.c_str());
    const std::size_t cut = path.rfind('\\');
    if (cut == std::string::npos)
        return drive ? path.substr(0, 2) + "." : ".";
    if (cut == 0 || (drive && cut == 2))
        return path.substr(0, cut + 1);
    return path.substr(0, cut);
}

// The destination as the user reads it: "." for the current directory.
std::string destination_shown(const RunState& run) {
    return run.dest_dir.empty() ? "." : run.dest_dir;
}

// With /S the walk goes into the subdirectories of the source directory: a
// destination that is that directory or lies inside it would be walked in
// its turn, and the fresh copies copied again below themselves. The
// destination may still be missing: then its parent, where it will be made,
// decides.
bool destination_inside_source(const RunState& run) {
    std::string destination = destination_shown(run);
    if (!is_directory(destination.c_str()))
        destination = parent_directory(destination);
    return dir_lies_within(destination.c_str(), source_directory(run.source_spec).c_str());
}

// A plain name that no file answers to but a directory does, by the rule the
// search finds a plain name by (letters in either case): the source is then
// that directory, by the name it is listed under. Where the system itself
// finds a name in either case (Win32), is_directory has found it already.
void name_directory_as_listed(std::string* source_spec) {
    const std::size_t name_at = source_prefix_length(*source_spec);
    const char* name = source_spec->c_str() + name_at;
    if (*name == '\0' || has_wildcard(name) || is_directory(source_spec->c_str()))
        return;
    const std::uint32_t every_entry = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE |
                                      ATTR_DIRECTORY;
    DirSearch search;
    DirEntry entry;
    std::string directory;
    bool found = search_first(source_spec->c_str(), every_entry, &search, &entry);
    while (found) {
        // A file that answers keeps the name a file's, as it always was.
        if ((entry.attributes & ATTR_DIRECTORY) == 0) {
            directory.clear();
            break;
        }
        if (directory.empty())
            directory = entry.name;
        found = search_next(&search, &entry);
    }
    search_close(&search);
    if (!directory.empty())
        *source_spec = source_spec->substr(0, name_at) + directory;
}

// A wildcard the user gave in the pattern's last component; a directory named
// as the source takes all its files, whatever its name holds.
bool is_user_pattern(const std::string& as_given) {
    return has_wildcard(after_last(as_given.c_str(), '\\')) && !is_directory(as_given.c_str());
}

}  // namespace

RunState new_run(const std::string& source_spec, const std::string& dest_dir,
                 const JobOptions& options) {
    // Counts at 0, one worker, no workers running.
    return RunState{
        source_spec,         dest_dir, options, 0, 0, 0, DestinationRecord(), 1, nullptr,
        DestinationRecord(), {},       {}};
}

int workers_for_open_files(int asked, int open_file_room) {
    const int affordable = (open_file_room - WALK_SEARCHES) / FILES_PER_WORKER;
    return std::max(1, std::min(asked, affordable));
}

std::string destination_for(const RunState& run, const char* path) {
    const std::size_t prefix = source_prefix_length(run.source_spec);
    if (std::strlen(path) < prefix)
        return run.dest_dir;
    // An empty destination is the current directory: the relative path alone.
    if (run.dest_dir.empty())
        return path + prefix;
    std::string target = run.dest_dir;
    // A root ("\\", "X:\\") has its separator already.
    if (target.back() != '\\')
        target += '\\';
    target += path + prefix;
    return target;
}

// A file's name is the last component of its path; of the entry, /D takes
// what the listing told of the file.
StatusCode job_callback(int event, const char* path, DirEntry entry, void* context) {
    RunState* run = static_cast<RunState*>(context);
    // After a stop request nothing more is made, copied or compared: every
    // directory is left, and start_job ends the run.
    if (stop_requested())
        return ST_LEAVE_DIR;
    if (run->parallel != nullptr && event != WALK_FILE) {
        pool_wake(run->parallel->pool, &run->parallel->finished);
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
        announce_status(ST_COMPARE_READS_ALL);
    const std::string as_given = run->source_spec;
    const bool user_pattern = is_user_pattern(as_given);
    name_directory_as_listed(&run->source_spec);
    if (is_directory(run->source_spec.c_str())) {
        if (!fits_path_limit(run->source_spec.size() + 4)) {
            fail(run, ST_PATH_TOO_LONG, as_given.c_str());
            return ST_OK;
        }
        // A root ("\\", "X:\\") ends in its separator already.
        run->source_spec += run->source_spec.back() == '\\' ? "*.*" : "\\*.*";
    }
    if (!make_relative_explicit(&run->source_spec)) {
        fail(run, ST_PATH_TOO_LONG, as_given.c_str());
        return ST_OK;
    }
    if (!source_exists(run, as_given.c_str()))
        return ST_OK;
    if (run->options.subdirectories && !run->options.compare) {
        if (destination_inside_source(*run)) {
            fail(run, ST_CYCLIC_COPY, destination_shown(*run).c_str());
            return ST_OK;
        }
    }
    const int failures_before = run->failures;
    const int workers = run->jobs > 1 ? workers_for_open_files(run->jobs, open_file_room()) : 1;
    const StatusCode walked = walk_with_workers(run, callback, workers);
    // Wherever the stop came, in a file's copy, between two files or while
    // the walk read a directory, the run ends here, once the workers are
    // done; the files it cut short go.
    if (stop_requested()) {
        report_cut_short();
        return ST_INTERRUPTED;
    }
    if (walked == ST_FATAL)
        return ST_FATAL;
    // The walker said it itself: a directory it could not read.
    if (walked != ST_OK)
        ++run->failures;
    // A nightly job must learn that its pattern found nothing; a walk that
    // failed somewhere has said why already.
    if (user_pattern && run->delivered_count == 0 && run->failures == failures_before)
        fail(run, RT_NOT_FOUND, as_given.c_str());
    return ST_OK;
}
