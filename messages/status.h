// Every outcome of the program is a StatusCode: 0 for success, 1 to 48 the
// C runtime's error numbers (RT_* in platform/errors.h), 1000 and above our own
// (the platform answers a few of the program's codes too: see
// platform/errors.h). A runtime number and a code of the program never
// share a name: RT_ for the one, ST_ for the other.
#pragma once

#include <cstdint>

typedef std::int32_t StatusCode;

constexpr StatusCode ST_OK = 0;
constexpr StatusCode ST_DIFFERENT_SIZES = 1022;
constexpr StatusCode ST_WRITE_FAILED = 1023;
constexpr StatusCode ST_DIFFERENT_FILES = 1025;
constexpr StatusCode ST_READ_ERROR = 1026;
constexpr StatusCode ST_TIME_NOT_SET = 1027;
constexpr StatusCode ST_MKDIR_FAILED = 1028;
constexpr StatusCode ST_PATH_TOO_LONG = 1029;
// A destination that is its source.
constexpr StatusCode ST_SAME_FILE = 1030;
constexpr StatusCode ST_VERIFY_FAILED = 1031;
// Command-line refusals: nothing is touched after them.
constexpr StatusCode ST_EMPTY_ARGUMENT = 1032;
constexpr StatusCode ST_UNKNOWN_OPTION = 1033;
constexpr StatusCode ST_TOO_MANY_PATHS = 1034;
constexpr StatusCode ST_CYCLIC_COPY = 1035;
constexpr StatusCode ST_NAME_REFUSED = 1036;
constexpr StatusCode ST_FILE_TOO_LARGE = 1037;
constexpr StatusCode ST_INTERRUPTED = 1038;
// A notice: /D has no effect on a compare.
constexpr StatusCode ST_COMPARE_READS_ALL = 1040;
constexpr StatusCode ST_LACK_OF_MEMORY = 1050;
// A file that /D left alone, its copy being there already: nothing said.
constexpr StatusCode ST_FILE_UNCHANGED = 1991;
constexpr StatusCode ST_SKIP_DIR = 1992;
constexpr StatusCode ST_FILE_FAILED = 1993;
// A file that /Z kept as it was: reported, but not a failure.
constexpr StatusCode ST_FILE_KEPT = 1994;
constexpr StatusCode ST_FILE_SKIPPED = 1995;
constexpr StatusCode ST_BAD_RESULT = 1996;
constexpr StatusCode ST_LEAVE_DIR = 1997;
constexpr StatusCode ST_FATAL_NOTICE = 1998;
constexpr StatusCode ST_FATAL = 1999;
constexpr StatusCode ST_NUMBER_PREFIX = 9998;
constexpr StatusCode ST_ERROR_PREFIX = 9999;
