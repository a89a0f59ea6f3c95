#include "job/destination_directory.h"

#include <algorithm>
#include <vector>

#include "job/destination_path.h"
#include "job/parallel_run.h"
#include "job/pool.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/wildcard.h"
#include "transfer/file_identity.h"
#include "walk/walker.h"

std::shared_ptr<DestinationRecord> directory_record(CopyTurns* turns) {
    auto record = std::make_shared<DestinationRecord>();
    record->turns = turns;
    return record;
}

namespace {

// An empty path names the current directory, or the root of the current
// drive for a source pattern directly below it.
bool identity_of(const std::string& directory, const char* empty_means, FileIdentity* id) {
    return path_identity(directory.empty() ? empty_means : directory.c_str(), &id->volume,
                         &id->index);
}

bool listed_in(const std::vector<FileIdentity>& list, const FileIdentity& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Files in flight read from the source directories entered so far and write
// into their destinations. A directory about to be listed that is one of
// those destinations, or a destination that is one of those sources, must
// wait for them: one worker would have finished them by now. A directory
// that cannot be looked at waits as well.
void keep_apart_from_files_in_flight(RunState* run, const char* source, bool target_known,
                                     const FileIdentity& target_id) {
    ParallelRun* parallel = &run->parallel;
    FileIdentity source_id;
    const bool known = target_known && identity_of(source, "\\", &source_id);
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
        report_failure(run, RT_PATH_NOT_FOUND, target.c_str());
        return ST_SKIP_DIR;
    }
    if (const int error = dir_create(target.c_str())) {
        // Another program made it meanwhile: it is there, not new.
        if (error == RT_EXISTS && is_directory(target.c_str()))
            return ST_OK;
        const StatusCode code = error == ST_PATH_TOO_LONG  ? ST_PATH_TOO_LONG
                                : error == ST_NAME_REFUSED ? ST_NAME_REFUSED
                                                           : ST_MKDIR_FAILED;
        report_failure(run, code, target.c_str());
        return ST_SKIP_DIR;
    }
    *made = true;
    return ST_OK;
}

void new_destination_record(RunState* run) {
    run->parallel.record = directory_record(&run->copy_turns);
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

// A subdirectory's name that the file system takes for another
// directory's short name (LONG~LBJ where LongDirName is) reaches that
// directory, which holds another source directory's copies: refused as a
// file's alias is. The destination the user named is taken as named.
bool reaches_directory_by_short_name(const RunState& run, const std::string& target) {
    return target != run.dest_dir && may_be_short_name(after_last(target.c_str(), '\\')) &&
           !path_holds_name(target.c_str());
}

// A destination directory is filled for one source directory only, and
// with /S never one inside the source, which the walk reads: one that lies
// there after all (a link leads there) is said as a cyclic copy, one
// already filled for another source directory (a link to it; Sub and sub
// where case is ignored; another directory's short name) as existing, and
// its files are skipped. One the run made is new: neither. The directory
// is then noted as filled.
StatusCode refuse_used_directory(RunState* run, const std::string& target, bool made, bool known,
                                 const FileIdentity& id) {
    const char* shown = target.empty() ? "." : target.c_str();
    if (!made && run->options.subdirectories &&
        dir_lies_within(shown, source_directory(run->source_spec).c_str(), &run->outside_source)) {
        report_failure(run, ST_CYCLIC_COPY, shown);
        return ST_SKIP_DIR;
    }
    const auto used = known ? run->destinations_used.find(id) : run->destinations_used.end();
    if (!made &&
        ((used != run->destinations_used.end() && used->second != target) ||
         reaches_twin_of_used(*run, target) || reaches_directory_by_short_name(*run, target))) {
        report_failure(run, RT_EXISTS, shown);
        return ST_SKIP_DIR;
    }
    if (known)
        run->destinations_used.emplace(id, target);
    run->destination_names.emplace(twin_key(target), target);
    return ST_OK;
}

}  // namespace

StatusCode enter_directory(RunState* run, const char* source, const std::string& target) {
    new_destination_record(run);
    bool made = false;
    StatusCode result = make_or_check_directory(run, target, &made);
    // The destination directory's identity, once it is there.
    FileIdentity target_id;
    const bool target_known = result == ST_OK && !run->options.compare &&
                              identity_of(target, ".", &target_id);
    if (result == ST_OK && !run->options.compare)
        result = refuse_used_directory(run, target, made, target_known, target_id);
    ParallelRun* parallel = &run->parallel;
    parallel->directory_made = made;
    parallel->identities_listed = result == ST_OK && !made && !run->options.compare &&
                                  listed_identities(target.c_str(), &parallel->listed);
    // A compare writes nothing, so what it lists cannot change under it.
    if (result == ST_OK && !run->options.compare)
        keep_apart_from_files_in_flight(run, source, target_known, target_id);
    return result;
}
