// How the POSIX port presents the program's conventions on a host where "/"
// separates directories and the terminal speaks UTF-8. Pure string functions,
// used by the POSIX host and tested with the POSIX build.
#pragma once

#include <string>
#include <vector>

#include "platform/argument.h"

// One argument as the shell delivered it, in the program's conventions:
// - option words (ARG_OPTIONS, their letters): "/X" and runs of such pairs
//   ("/S/V"), and a dash followed by anything but a second dash, whose
//   characters other than dashes are letters ("-sv" and "-s-v" are both S
//   and V; "-x1" is X and 1, which the parser refuses). "--help" is H.
// - "--version" asks for the version, "--" ends the options, and any other
//   "--word" is an unknown option.
// - every other argument is a path in the program's form (host_path undone):
//   its "/" separators become "\" and a "\", part of a name, becomes "/";
//   so is "-" alone. A path that looks like an option is written "./-x" or
//   "/a/".
// `given` is the whole argument in the program's path form, so that a
// problem line shows it as it was typed.
ProgramArgument present_argument(const std::string& argument);

// The arguments after argument 0, each presented as above, except that every
// argument after the first "--" is a path.
std::vector<ProgramArgument> present_arguments(const std::vector<std::string>& arguments);

// A path of the program as the host names it: "\" separators become "/",
// and a "/" of the program's path, which stands for a "\" inside a name,
// becomes "\" again. Every byte but "/" and NUL may be part of a POSIX
// name, "\" included; the exchange keeps each one.
std::string host_path(const char* path);

// A host path or name in the program's form: the same exchange.
std::string from_host_path(const char* host);

// DOS code page 850 text as UTF-8; bytes below 0x80 are unchanged.
std::string utf8_from_dos(const char* dos_text);
