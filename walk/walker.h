// A walk over the files of a wildcard pattern and, on request, over the
// immediate subdirectories of its directory, steered by the callback's result.
#pragma once

#include <cstdint>
#include <string>

#include "messages/status.h"
#include "platform/dir_entry.h"

constexpr int WALK_ENTER_DIR = 1;
constexpr int WALK_LEAVE_DIR = 2;
constexpr int WALK_FILE = 3;

// In walk_directory's flags: also run the directory pass.
constexpr std::uint32_t WALK_RECURSE = 0x200;

// `path` belongs to the walker and dies when the callback returns; `context`
// is the caller's, passed through untouched. Results: 0 go on, ST_SKIP_DIR,
// ST_LEAVE_DIR, ST_FATAL; anything else is announced as a wrong return code.
typedef StatusCode (*WalkCallback)(int event, const char* path, DirEntry entry, void* context);

// All zero: what enter and leave events carry.
extern const DirEntry empty_entry;

struct Output;

// Walks one directory. Returns ST_FATAL when a callback answered it (the
// walk ends there, after the "erreur fatale" notice); otherwise the code of
// the first line the walker printed itself (a directory it could not read, a
// wrong return code), or ST_OK. The walker's own lines go to `output`
// (null: standard output).
[[nodiscard]] StatusCode walk_directory(const char* spec, WalkCallback callback, void* context,
                                        std::uint32_t flags, Output* output = nullptr);

// Just past the last `ch` in `str`, or `str` itself when there is none.
const char* after_last(const char* str, char ch);

// A pattern without a backslash names entries of the current directory: the
// same pattern with ".\" in front of its name (after a drive prefix).
std::string relative_to_current(const char* spec);
