// The copy job: complete the source pattern and check that it names
// something; walk it, making or checking each destination directory on entry;
// copy or compare each file delivered and print its lines.
#include "job/job.h"

#include <cstdio>
#include <cstring>

#include "messages/messages.h"
#include "platform/platform.h"
#include "transfer/in_flight.h"
#include "transfer/transfer.h"
#include "walk/walker.h"

// Copies in all that /V allows before it gives up on a file.
static const int VERIFY_ATTEMPTS = 3;

// Paths are held to what a command-line word may hold.
static const std::size_t PATH_LIMIT = 1024;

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

void print_numbered_line(int count, const char* path, const std::string& target) {
    char number[16];
    const int length = std::snprintf(number, sizeof number, "%d: ", count);
    console_bytes(number, static_cast<std::size_t>(length));
    console_path(path);
    console_bytes(" -> ", 4);
    console_path(target.c_str());
    console_bytes("         \n", 10);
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

// /V: copy, read the copy back from its medium and compare, and copy again
// while they differ, a bounded number of times. A copy that matched on a
// later attempt is a good copy. A copy that failed or was refused (/Z) has
// said so: comparing would only add lines about a file that was never meant
// to match, and copying again meets the same refusal.
StatusCode copy_and_verify(const char* path, const char* target, std::uint32_t flags,
                           DestinationRecord* record) {
    for (int attempt = 1;; ++attempt) {
        const StatusCode copied = copy_file(path, target, flags, record);
        if (copied != ST_OK && copied != ST_TIME_NOT_SET)
            return copied;
        const StatusCode compared = verify_file(path, target);
        if (compared == ST_INTERRUPTED)
            return compared;
        // The bytes are right; a time that could not be set still stands.
        if (compared == ST_OK)
            return copied;
        if (attempt == VERIFY_ATTEMPTS) {
            report_status(ST_VERIFY_FAILED, path);
            return ST_VERIFY_FAILED;
        }
    }
}

StatusCode enter_directory(RunState* run, const std::string& target) {
    record_reset(&run->destination);
    if (target.empty() || is_directory(target.c_str()))
        return ST_OK;
    if (run->options.compare) {
        fail(run, RT_PATH_NOT_FOUND, target.c_str());
        return ST_SKIP_DIR;
    }
    if (const int error = dir_create(target.c_str())) {
        fail(run, error == RT_PATH_TOO_LONG ? ST_PATH_TOO_LONG : ST_MKDIR_FAILED, target.c_str());
        return ST_SKIP_DIR;
    }
    return ST_OK;
}

// The one place where a file's result is judged. Whatever it is, the walk
// goes on with the next file: a transfer's skip or leave answer is never
// passed to the walker, since one file that cannot be opened says nothing
// of its neighbours. A file /Z kept was reported but is no failure; a file
// cut short by a stop request is the end of the run, not a failure.
void count_result(RunState* run, StatusCode result) {
    if (result != ST_OK && result != ST_FILE_KEPT && result != ST_INTERRUPTED)
        ++run->failures;
}

void handle_file(RunState* run, const char* path, const std::string& target,
                 const DirEntry& entry) {
    ++run->delivered_count;
    if (run->options.compare) {
        count_result(run, compare_file(path, target.c_str()));
        return;
    }
    print_name_line(entry.name);
    const std::uint32_t flags = copy_flags(run->options);
    DestinationRecord* record = &run->destination;
    const StatusCode result = run->options.verify
                                  ? copy_and_verify(path, target.c_str(), flags, record)
                                  : copy_file(path, target.c_str(), flags, record);
    if (result == ST_INTERRUPTED)
        return;
    count_result(run, result);
    ++run->copied_count;
    print_numbered_line(run->copied_count, path, target);
}

// The directory part of the source pattern, as the walk names it; the
// root of the current drive when it is empty.
std::string source_directory(const std::string& source_spec) {
    const std::size_t prefix = source_prefix_length(source_spec);
    std::string directory(source_spec, 0, prefix > 0 ? prefix - 1 : 0);
    if (directory.empty() || is_drive_alone(directory))
        directory += '\\';
    return directory;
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

// A wildcard the user gave in the pattern's last component; a directory named
// as the source takes all its files, whatever its name holds.
bool is_user_pattern(const std::string& as_given) {
    return has_wildcard(after_last(as_given.c_str(), '\\')) && !is_directory(as_given.c_str());
}

}  // namespace

RunState new_run(const std::string& source_spec, const std::string& dest_dir,
                 const JobOptions& options) {
    return RunState{source_spec, dest_dir, options, 0, 0, 0, DestinationRecord()};
}

std::string destination_for(const RunState& run, const char* path) {
    const std::size_t prefix = source_prefix_length(run.source_spec);
    if (std::strlen(path) < prefix)
        return run.dest_dir;
    // An empty destination is the current directory: the relative path alone.
    if (run.dest_dir.empty())
        return path + prefix;
    std::string target = run.dest_dir;
    target += '\\';
    target += path + prefix;
    return target;
}

StatusCode job_callback(int event, const char* path, DirEntry entry, void* context) {
    RunState* run = static_cast<RunState*>(context);
    // After a stop request nothing more is made, copied or compared: every
    // directory is left, and start_job ends the run.
    if (stop_requested())
        return ST_LEAVE_DIR;
    switch (event) {
    case WALK_ENTER_DIR:
        return enter_directory(run, destination_for(*run, path));
    case WALK_FILE:
        handle_file(run, path, destination_for(*run, path), entry);
        return ST_OK;
    default:
        return ST_OK;
    }
}

StatusCode start_job(RunState* run) {
    const std::string as_given = run->source_spec;
    const bool user_pattern = is_user_pattern(as_given);
    if (is_directory(run->source_spec.c_str())) {
        if (!fits_path_limit(run->source_spec.size() + 4)) {
            fail(run, ST_PATH_TOO_LONG, as_given.c_str());
            return ST_OK;
        }
        run->source_spec += "\\*.*";
    }
    if (!make_relative_explicit(&run->source_spec)) {
        fail(run, ST_PATH_TOO_LONG, as_given.c_str());
        return ST_OK;
    }
    if (!source_exists(run, as_given.c_str()))
        return ST_OK;
    if (run->options.subdirectories && !run->options.compare && destination_inside_source(*run)) {
        fail(run, ST_CYCLIC_COPY, destination_shown(*run).c_str());
        return ST_OK;
    }
    const int failures_before = run->failures;
    const StatusCode walked = walk_directory(run->source_spec.c_str(), job_callback, run,
                                             run->options.subdirectories ? WALK_RECURSE : 0);
    // Wherever the stop came, in a file's copy, between two files or while
    // the walk read a directory, the run ends here; a file it cut short goes.
    if (stop_requested()) {
        discard_in_flight();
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
