// One file, copied or compared whole, with its console lines: the name
// line while it copies, the numbered line once done; /V's copies read back
// and made again, and /D's test of a copy that is there already.
#pragma once

#include "job/pool.h"
#include "job/run_state.h"
#include "messages/status.h"

// /D as it acts: a compare reads every file, and /Z keeps every file
// that is there already.
bool skips_unchanged(const JobOptions& options);

// One file, whole, with its lines, in the chunks of the working space the
// walk measured: on the walk's thread or on a worker's. `context` is the
// run, whose pattern, destination and options no one changes during the
// walk.
[[nodiscard]] StatusCode do_file(const FileWork& work, const void* context);
