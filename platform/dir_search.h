// Searching a directory for the names that match a pattern.
#pragma once

#include <cstdint>

#include "platform/dir_entry.h"
#include "platform/times.h"

// `spec` is a directory, a backslash and a pattern with "*" and "?" in its
// last component ("*" any run, "?" one character, case-insensitive, "*.*"
// every name). Entries that fail attributes_pass_mask are not returned.
//
// An entry carries its name and the attribute bits a walk steers by
// (directory, hidden, system; archive for a plain file). The Win32 search
// fills the rest as well. The POSIX search takes an entry's type from the
// directory listing itself (d_type) and looks at the entry (a status call)
// only where the type is unknown or a link, whose type is its target's: so
// its entries carry no size, time or read-only bit (all zero), and an entry
// removed after the listing is still delivered, to fail when it is opened.

// Fills a search's entry: the name (cut to what the record holds), its
// attribute bits, and the size and time where the listing gave them (0
// and {0, 0} where it did not).
void fill_entry(DirEntry* entry, const char* name, std::uint32_t attributes, std::uint64_t size,
                FatTime time);

struct DirSearch {
    void* state;
};
// False when nothing matches or the search fails; then `*error`, when given,
// is 0 when nothing was found (also for a directory that is not there) and
// the RT_* error of a search that could not read the directory.
[[nodiscard]] bool search_first(const char* spec, std::uint32_t mask, DirSearch* search,
                                DirEntry* entry, int* error = nullptr);
[[nodiscard]] bool search_next(DirSearch* search, DirEntry* entry);
void search_close(DirSearch* search);
