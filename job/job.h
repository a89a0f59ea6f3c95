// The copy job: binds the walk to the file transfer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "messages/status.h"
#include "platform/dir_entry.h"
#include "transfer/destination_record.h"
#include "walk/walker.h"

// What the command line asked of the job.
struct JobOptions {
    bool subdirectories;  // /S
    bool compare;         // /C
    bool no_overwrite;    // /Z
    bool force;           // /R
    bool verify;          // /V
    // /D: a file whose copy is there already, as its length and time say,
    // is left alone.
    bool skip_unchanged = false;
};

// One run of the program: what to copy where, and what came of it. The
// driver owns it; the job and its callback work on it.
struct RunState {
    std::string source_spec;  // the source as given; start_job completes it
    std::string dest_dir;     // empty for the current directory
    JobOptions options;
    // Numbers given to files by the copy path so far (with workers under
    // /D the pool gives them instead, and this stays 0).
    int copied_count;
    int delivered_count;  // files the walk delivered, copied, compared or not
    int failures;         // files and directories that ended in failure
    // The destination directory being filled: what is known of it and the
    // files written there (with workers, each directory has one of its own).
    DestinationRecord destination;
    int jobs;                      // workers asked for; 1 does every file on the walk's thread
    struct ParallelRun* parallel;  // the workers while the walk runs with them
    // The files the whole run wrote, in every destination directory: the
    // records of the directories note them here.
    DestinationRecord files_written;
    // The destination directories the run filled, by identity (volume and
    // index) with the path that reached each; and those paths again by twin
    // key, for the file systems whose identities follow the name a
    // directory is looked up by.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> destinations_used;
    std::multimap<std::uint64_t, std::string> destination_names;
};

// Workers by default: one per processor, up to this many.
constexpr int DEFAULT_JOBS_LIMIT = 8;
// What MIRVEL_JOBS and --jobs may ask for.
constexpr int MOST_JOBS = 64;

// The walker's callback; `context` is the RunState.
StatusCode job_callback(int event, const char* path, DirEntry entry, void* context);

// A run of `source_spec` into `dest_dir` with nothing done yet, one worker.
RunState new_run(const std::string& source_spec, const std::string& dest_dir,
                 const JobOptions& options);

// Completes the source pattern and runs the walk, with `run->jobs` workers
// as far as the open-file limit lets each hold its two files. Returns
// ST_FATAL when the walk ended fatally (the files already handed out are
// finished and printed first), ST_INTERRUPTED when a stop request ended it
// (the files it cut short removed and said), else ST_OK; what failed is
// counted in the run. Tests may walk with a callback of their own that calls
// job_callback.
StatusCode start_job(RunState* run, WalkCallback callback = job_callback);

// The destination path that corresponds to a source path.
std::string destination_for(const RunState& run, const char* path);

// The workers a run may have: `asked`, fewer when the files the process
// may still open do not cover each worker's source and destination besides
// the walk's own search handles; at least 1.
int workers_for_open_files(int asked, int open_file_room);
