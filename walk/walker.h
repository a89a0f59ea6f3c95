// A walk over the files of a wildcard pattern and, on request, over the
// immediate subdirectories of its directory or over its whole tree, steered
// by the callback's result.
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
// With WALK_RECURSE in walk_directory's flags: every subdirectory gets its
// directory pass too, at every depth. A subdirectory that is one of the
// directories it lies in (reached again through a link, a junction or a
// bind mount) is not entered: "Copie cyclique" names it and the walk goes on
// with the next one. Without WALK_RECURSE it means nothing.
constexpr std::uint32_t WALK_TREE = 0x400;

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
// wrong return code, a cyclic directory), or ST_OK. The walker's own lines
// go to `output` (null: standard output); `lines_said`, when given, gets
// the number of those lines.
[[nodiscard]] StatusCode walk_directory(const char* spec, WalkCallback callback, void* context,
                                        std::uint32_t flags, Output* output = nullptr,
                                        int* lines_said = nullptr);

// Just past the last `ch` in `str`, or `str` itself when there is none.
const char* after_last(const char* str, char ch);

// A pattern without a backslash names entries of the current directory: the
// same pattern with ".\" in front of its name (after a drive prefix).
std::string relative_to_current(const char* spec);
