// An open file, as every platform call that reads or writes one takes it.
#pragma once

#include <cstdint>

// Functions returning int return 0 on success or an RT_* error number.

typedef std::intptr_t FileHandle;
constexpr FileHandle NO_FILE = -1;

// A directory held open, so that the files made in it are made and named
// relative to it, each without a walk of its whole path (volume.h).
typedef std::intptr_t DirectoryHandle;
constexpr DirectoryHandle NO_DIRECTORY = -1;
