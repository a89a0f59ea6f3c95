// Where each source path is copied to: the source pattern's prefix is
// replaced by the destination directory.
#pragma once

#include <cstddef>
#include <string>

#include "job/run_state.h"

// Length of the source prefix: the source pattern up to and including its
// last backslash. Every path the walker delivers begins with it, except the
// top directory itself.
std::size_t source_prefix_length(const std::string& source_spec);

// "C:" of "C:\*.*": the root of a drive, which the walk itself reports when
// it cannot be read.
bool is_drive_alone(const std::string& directory);

// The directory part of the source pattern, as the walk names it; the
// root of the current drive when it is empty.
std::string source_directory(const std::string& source_spec);

// The directory a path lies in: its parent, "." for a bare name (on a drive
// of its own, that drive's current directory).
std::string parent_directory(const std::string& path);

// The destination as the user reads it: "." for the current directory.
std::string destination_shown(const RunState& run);

// The destination path that corresponds to a source path.
std::string destination_for(const RunState& run, const char* path);
