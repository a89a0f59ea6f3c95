// The command-line parser: reads the arguments one by one for slash options
// and positional words. Each argument is one unit: a quote in it is an
// ordinary character, and no word runs on into the next argument.
#pragma once

#include <string>
#include <vector>

#include "messages/status.h"
#include "platform/argument.h"

// An option's index is its letter's position in this string.
extern const char OPTION_LETTERS[];
constexpr int OPT_ENGLISH = 0;
constexpr int OPT_SUBDIRS = 1;
constexpr int OPT_HELP_QUESTION = 2;
constexpr int OPT_HELP = 3;
constexpr int OPT_COMPARE = 4;
constexpr int OPT_NO_OVERWRITE = 5;
constexpr int OPT_FORCE = 6;
constexpr int OPT_VERIFY = 7;
constexpr int OPT_SKIP_UNCHANGED = 8;
constexpr int OPT_WHOLE_TREE = 9;

// 1 when the option was seen, else 0; cleared by every parse.
extern unsigned char option_flags[255];

// Every option and positional slot holds this many bytes, NUL included.
constexpr std::size_t SLOT_SIZE = 1024;

// What a parse found besides the flags and the slots.
struct ParseResult {
    // ST_OK, or why the first argument that the command line cannot take was
    // refused: ST_EMPTY_ARGUMENT, ST_PATH_TOO_LONG (a word that does not fit
    // its slot, which is then left empty), ST_UNKNOWN_OPTION or
    // ST_TOO_MANY_PATHS. The parse reads on past it, so that every option is
    // seen.
    StatusCode status;
    // That argument as its problem line names it: an empty argument by its
    // position (1 for the first after the program's own).
    std::string refused;
    bool version_asked;  // ARG_VERSION was among the arguments
};

// Reads every argument after argument 0 (the program's own path, skipped as a
// whole). `option_slots` runs parallel to `letters` (null entries take no
// value); `positional_slots` ends with a null entry.
ParseResult parse_command_line(const std::vector<ProgramArgument>& arguments, const char* letters,
                               char* const* option_slots, char* const* positional_slots);

// Index of the first letter of `letters` equal to `ch` in ASCII upper case,
// or -1 (also for NUL).
int option_index(const char* letters, char ch);

int option_set(int index);
