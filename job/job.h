// The copy job: binds the walk to the file transfer.
#pragma once

#include <string>

#include "messages/status.h"
#include "platform/dir_entry.h"
#include "transfer/destination_record.h"

// What the command line asked of the job.
struct JobOptions {
    bool subdirectories;  // /S
    bool compare;         // /C
    bool no_overwrite;    // /Z
    bool force;           // /R
    bool verify;          // /V
};

// One run of the program: what to copy where, and what came of it. The
// driver owns it; the job and its callback work on it.
struct RunState {
    std::string source_spec;  // the source as given; start_job completes it
    std::string dest_dir;     // empty for the current directory
    JobOptions options;
    int copied_count;     // files handled by the copy path so far
    int delivered_count;  // files the walk delivered, copied, compared or not
    int failures;         // files and directories that ended in failure
    // The destination directory being filled: what is known of it and the
    // files written there.
    DestinationRecord destination;
};

// A run of `source_spec` into `dest_dir` with nothing done yet.
RunState new_run(const std::string& source_spec, const std::string& dest_dir,
                 const JobOptions& options);

// Completes the source pattern and runs the walk. Returns ST_FATAL when the
// walk ended fatally, ST_INTERRUPTED when a stop request ended it (the file
// it cut short removed and said), else ST_OK; what failed is counted in the
// run.
StatusCode start_job(RunState* run);

// The walker's callback; `context` is the RunState.
StatusCode job_callback(int event, const char* path, DirEntry entry, void* context);

// The destination path that corresponds to a source path.
std::string destination_for(const RunState& run, const char* path);
