// What the job checks before the walk: that the source names something,
// that its paths fit, and that the copy would not copy into itself.
#pragma once

#include <string>

#include "job/run_state.h"

// A wildcard the user gave in the pattern's last component; a directory named
// as the source takes all its files, whatever its name holds.
bool is_user_pattern(const std::string& as_given);

// Completes the source pattern (a directory named takes all its files, a
// pattern without a backslash takes ".\\") and checks it: that its
// directory exists, that a plain name finds a file, that the paths fit, and
// with /S that the destination does not lie within the source. Says what
// fails, counts it, and returns false: the run then ends with nothing done.
[[nodiscard]] bool check_source(RunState* run, const std::string& as_given);
