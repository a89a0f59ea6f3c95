// One run of the program as the job keeps it: the options, the counts,
// and what is known of the destination directories filled so far.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "job/parallel_run.h"
#include "messages/status.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "transfer/destination_record.h"
#include "transfer/file_identity.h"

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
    // /T: the subdirectories at every depth. `subdirectories` is set with
    // it: every rule of /S holds at each level.
    bool whole_tree = false;
};

// One run of the program: what to copy where, and what came of it. The
// driver owns it; the job and its callback work on it.
struct RunState {
    std::string source_spec;  // the source as given; start_job completes it
    std::string dest_dir;     // empty for the current directory
    JobOptions options;
    // Numbers given to files by the copy path so far (under /D the pool
    // gives them instead, and this stays 0).
    int copied_count;
    int delivered_count;  // files the walk delivered, copied, compared or not
    int failures;         // files and directories that ended in failure
    int jobs;             // workers asked for; 1 does every file on the walk's thread
    // The walk's own lines (its notices, the problems of directories, the
    // run's own lines before and after the walk): in walk order among the
    // files' lines.
    Output lines;
    // The workers and what the walk knows while it runs with them.
    ParallelRun parallel;
    // The destination directories the run filled, by identity (volume and
    // index) with the path that reached each; and those paths again by twin
    // key, for the file systems whose identities follow the name a
    // directory is looked up by.
    std::map<FileIdentity, std::string> destinations_used;
    std::multimap<std::uint64_t, std::string> destination_names;
    // The copies under way, for the file systems that take only so many at
    // once (btrfs).
    CopyTurns copy_turns;
    // Lines the walker printed itself (a directory it could not read, one
    // that leads back up the tree): each is a failure of the run.
    int walk_lines = 0;
    // Files that ended well (copied, or compared equal), and their bytes,
    // which workers add to side by side: the summary line of a run on a
    // terminal.
    int done_count = 0;
    std::shared_ptr<std::atomic<std::int64_t>> done_bytes =
        std::make_shared<std::atomic<std::int64_t>>(0);
    // Destination directories, and the directories above them, known not to
    // lie within the source directory: the next one's look stops there.
    DirsOutside outside_source = {};
};

// Says a problem of the run, in the walk's lines, and counts it as a
// failure.
void report_failure(RunState* run, StatusCode code, const char* path);

// The one place where a file's result is judged. Whatever it is, the walk
// goes on with the next file: a transfer's skip or leave answer is never
// passed to the walker, since one file that cannot be opened says nothing
// of its neighbours. A file /Z kept was reported but is no failure; a file
// cut short by a stop request is the end of the run, not a failure.
void count_result(RunState* run, StatusCode result);

// The files the workers have finished, judged on the walk's thread, which
// alone keeps the run's counts.
void count_finished(RunState* run);
