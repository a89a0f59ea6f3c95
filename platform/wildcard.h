// The names of the directory search, the same on every host.
#pragma once

// Wildcard matching of both searches: "*" any run of characters, "?" one
// character, ASCII letters without regard to case, "*.*" every name, also
// names without a dot, and a pattern ending in "." also the names without a
// dot that the rest of it matches ("*." every name without an extension).
bool wildcard_match(const char* pattern, const char* name);

// The order in which both searches deliver entries: "." and ".." first, as
// the Win32 search gives them, then the names case-insensitively in ASCII,
// ties broken by the bytes, so that the order is total and the same from run
// to run whatever order the file system keeps.
bool delivered_before(const char* a, const char* b);

// True when `name` may be the short (8.3) name that a file system gave
// another file, and so reach that file: a base of at most 8 characters that
// holds a "~" with something after it (PAGE~1, or a hashed form such as
// PAGE~DPA), then at most one dot and an extension of at most 3. Any other
// name reaches a file only by itself or by its letters in another case.
bool may_be_short_name(const char* name);
