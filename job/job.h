// The copy job: binds the walk to the file transfer.
#pragma once

#include <string>

#include "job/run_state.h"
#include "messages/status.h"
#include "platform/dir_entry.h"
#include "platform/process.h"
#include "walk/walker.h"

// Workers by default: one per processor, up to this many.
constexpr int DEFAULT_JOBS_LIMIT = 8;
// What MIRVEL_JOBS and --jobs may ask for.
constexpr int MOST_JOBS = 64;

// The walker's callback; `context` is the RunState.
[[nodiscard]] StatusCode job_callback(int event, const char* path, DirEntry entry, void* context);

// A run of `source_spec` into `dest_dir` with nothing done yet, one worker.
RunState new_run(const std::string& source_spec, const std::string& dest_dir,
                 const JobOptions& options);

// Completes the source pattern and runs the walk, with `run->jobs` workers
// as far as the open-file limit lets each hold its files. Returns
// ST_FATAL when the walk ended fatally (the files already handed out are
// finished and printed first), ST_INTERRUPTED when a stop request ended it
// (the files it cut short removed and said), else ST_OK; what failed is
// counted in the run. Tests may walk with a callback of their own that calls
// job_callback.
[[nodiscard]] StatusCode start_job(RunState* run, WalkCallback callback = job_callback);

// The workers a run may have: `asked`, fewer when the files the process
// may still open do not cover all that each worker may hold open at once
// (its source, its copy, the copy's directory, and with /V the read-back of
// both) besides the walk's own search handles; at least 1. An open that
// fails for want of descriptors all the same, while other files are in
// flight, is tried again alone.
int workers_for_open_files(int asked, int open_file_room, bool verify);
