// The copy job: binds the walk to the file transfer.
#pragma once

#include <string>

#include "messages/status.h"
#include "walk/dir_entry.h"

// Files handled by the copy path so far.
extern int copied_count;

// Completes the source pattern and runs the walk.
void start_job();

StatusCode job_callback(int event, const char* path, DirEntry entry);

// The destination path that corresponds to a source path.
std::string destination_for(const char* path);

bool is_directory(const char* path);
