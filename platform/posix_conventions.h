// How the POSIX port presents the program's conventions on a host where "/"
// separates directories and the terminal speaks UTF-8. Pure string functions,
// used by platform-posix.cc and tested with the POSIX build.
#pragma once

#include <string>

// One argument as the shell delivered it, turned into a word of the
// program's command line: "/X" runs stay option words, "-sv" becomes "/s/v",
// "--help" becomes "/H", any other "--word" an option that sets nothing; every
// other argument is a path whose "/" become "\".
std::string present_argument(const std::string& argument);

// A path of the program ("\" separators) as the host names it ("/").
std::string host_path(const char* path);

// DOS code page 850 text as UTF-8; bytes below 0x80 are unchanged.
std::string utf8_from_dos(const char* dos_text);
