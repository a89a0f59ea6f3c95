// The program driver: from the argument vector to the copy job.
#pragma once

#include <cstddef>

#include "front/parser.h"

extern const char BUILD_DATE[];

// The two positional buffers the parse fills.
extern char source_spec[SLOT_SIZE];
extern char dest_dir[SLOT_SIZE];

// The whole program; `main` only calls this. Never returns.
[[noreturn]] void run_program(int argc, char** argv);

// The help screen in the current language; exits with status 0.
[[noreturn]] void show_help();
