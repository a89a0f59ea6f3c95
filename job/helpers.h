// Files done by helper processes: where the threads of one process make
// their system calls one at a time, each worker hands its files to a helper
// of its own, a copy of this program that does the file as the worker
// would have and sends back its console bytes, what it wrote, and its
// result. The worker passes the bytes on as they come, so the output is the
// same byte for byte.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "job/job.h"
#include "job/pool.h"

struct HelperChannel;

// The helpers of one run, started as workers first need them.
struct HelperSet {
    std::mutex lock;
    std::vector<HelperChannel*> started;
    std::string setup;  // the run, as each helper is told it
    bool refused;       // the system would not start one: no more are tried
};

// The run's helpers, none started yet.
void helpers_prepare(HelperSet* helpers, const RunState& run);
// Does the file through the calling worker's helper, started on its first
// file; false when there is no helper for it or it ended, and the worker
// does the file itself.
bool file_by_helper(HelperSet* helpers, const FileWork& work, StatusCode* result);
// Tells every helper to end and waits for them.
void helpers_release(HelperSet* helpers);

// The helper's side: takes the run from the parent and does each file it
// is sent with `worker`, until the parent says it is done. Returns the
// process's status.
int serve_parent(FileWorker worker);

// The messages, for tests.
std::string setup_message(const RunState& run);
bool read_setup_message(const std::string& message, RunState* run, int* english);
std::string file_message(const FileWork& work);
bool read_file_message(const std::string& message, FileWork* work);
std::string done_message(StatusCode result, const DestinationRecord& record);
bool read_done_message(const std::string& message, StatusCode* result, DestinationRecord* record);
