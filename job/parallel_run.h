// The walk with its workers, as the job keeps it while the walk runs.
#pragma once

#include <memory>
#include <vector>

#include "messages/status.h"
#include "platform/paths.h"
#include "transfer/destination_record.h"
#include "transfer/file_identity.h"

struct WorkerPool;

// The pool, and the directories whose files may be in flight, so that none
// of them is listed or written into meanwhile.
struct ParallelRun {
    WorkerPool* pool = nullptr;
    std::shared_ptr<DestinationRecord> record;  // the current destination directory's
    std::vector<StatusCode> finished;
    std::vector<FileIdentity> sources;       // source directories entered
    std::vector<FileIdentity> destinations;  // the destinations of those
    // The current destination directory was made by this run: nothing in it
    // was there before, so no file of it can be another name of one there.
    bool directory_made = false;
    // The identities of the files there already, where the listing gives
    // them: no status call a file.
    bool identities_listed = false;
    ListedIdentities listed;
};
