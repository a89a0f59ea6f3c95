// Wildcard matching of the POSIX directory search: "*" any run of characters,
// "?" one character, ASCII letters without regard to case, and "*.*" every
// name, also names without a dot.
#pragma once

bool wildcard_match(const char* pattern, const char* name);
