// The command-line parser: the driver joins the arguments into one line and
// this scans it for slash options and positional words.
#pragma once

#include <string>
#include <vector>

#include "messages/status.h"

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

// 1 when the option was seen, else 0; cleared by every parse.
extern unsigned char option_flags[255];

// Every option and positional slot holds this many bytes, NUL included.
constexpr std::size_t SLOT_SIZE = 1024;

// The line the parser scans: every argument followed by one blank, argument 0
// first. An argument that holds a blank (or begins with a double quote) is
// put between double quotes, so that it stays one word.
std::string join_arguments(const std::vector<std::string>& arguments);

// Scans `line`, skipping its first word (argument 0). `option_slots` runs
// parallel to `letters` (null entries take no value); `positional_slots` ends
// with a null entry. A word that does not fit its slot is not copied: the
// parse returns ST_PATH_TOO_LONG and, when `overlong_word` is given, the
// first such word.
StatusCode parse_command_line(const char* line, const char* letters, char* const* option_slots,
                              char* const* positional_slots, std::string* overlong_word);

// Index of the first letter of `letters` equal to `ch` in ASCII upper case,
// or -1 (also for NUL).
int option_index(const char* letters, char ch);

int option_set(int index);
