// The destination directories of a run: each one made (or, for a compare,
// checked) as the walk enters its source directory, given a record of its
// own, refused when another source directory of the run has filled it or
// when it lies within the source; and, with workers, kept apart from the
// files in flight that read or write where it would list or write.
#pragma once

#include <memory>
#include <string>

#include "job/run_state.h"
#include "messages/status.h"
#include "transfer/destination_record.h"

// A record for the next destination directory: with workers, files of the
// directory before may still be writing to theirs. It goes with the last of
// its files. The records of one run share its count of copies under way.
std::shared_ptr<DestinationRecord> directory_record(CopyTurns* turns);

// The walk enters `source`, whose files go to `target`: ST_OK, or
// ST_SKIP_DIR when its files cannot go there (said and counted).
[[nodiscard]] StatusCode enter_directory(RunState* run, const char* source,
                                         const std::string& target);
