// The program driver: from the argument vector to the copy job.
#pragma once

#include <cstddef>

#include "front/parser.h"

extern const char BUILD_DATE[];
// The project's version, as `mirvel --version` prints it.
extern const char PROGRAM_VERSION[];

// The whole program but its end: returns the exit status, which `main` ends
// the process with. 0 when everything went well, 2 when the command line was
// refused (before anything is touched), a file or directory ended in failure
// or a stop request ended the run, 1 when the walk ended fatally. The help
// screen ends the process itself: with 0 when it was asked for (/?, /H), with
// 2 when the command line named no source.
[[nodiscard]] int run_program(int argc, char** argv);

// The help screen in the current language, then the lines of this host's own
// forms of the command line, if it has any; exits with `status`.
[[noreturn]] void show_help(int status);

// "mirvel " and the version, on a line of its own.
void show_version();
