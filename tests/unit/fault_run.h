// The whole program run with platform calls made to fail, for the fault
// tests: the tree every run starts from, the lines it must print and the
// run itself with the faults armed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "platform/volume.h"
#include "test_support.h"

// One piece of the console output. Files are named relative to the source
// directory ("B.TXT", "SUB\D.TXT"); problem paths relative to the run's
// directory ("SRC\B.TXT", "DST\SUB").
enum LineKind {
    COPIED,    // name line, one progress line, numbered line
    VERIFIED,  // the same with a compare after the copy
    NAMED,     // the name line alone
    PROGRESS,  // one copy progress line
    COMPARED,  // one compare progress line
    NUMBERED,  // the numbered line
    PROBLEM,   // "text: path"
    STEP,      // one copy progress line of a file of several chunks
};

struct Line {
    LineKind kind;
    std::string path;
    StatusCode code;
};

// A call made to fail, aimed at one file: its nth call of that kind, so
// that the fault meets the same file whichever worker copies it.
struct Fault {
    PlatformCall call;
    const char* file;  // the end of its path: "SRC\\B.TXT", "DST\\SUB", "SRC\\*.*"
    int nth;
    int error;
    int times = 1;  // the nth call and the times - 1 after it
};

// What a destination entry holds after the run, where it is not a good copy.
enum Outcome {
    ABSENT,           // never made (for a directory: nor anything in it)
    EMPTY_STAMPED,    // made, no data, the source's time
    EMPTY_UNSTAMPED,  // made, no data, a time of its own
    FULL_UNSTAMPED,   // all the data, a time of its own
};

struct FaultCase {
    const char* tag;  // the test's name
    std::vector<Fault> faults;
    const char* options;  // blank-separated; /C runs against a destination of good copies
    bool starved;         // working space below the chunk loop's minimum
    std::vector<Line> console;
    int status;
    std::vector<std::pair<std::string, Outcome>> outcomes;  // keyed like the files, "" = DST
    // What the destination's volume is said to be; none: what it really is.
    const VolumeFacts* volume = nullptr;
};

inline const char* const SOURCE_FILES[][2] = {
    {"A.TXT", "alpha\r\nline two\n\x1a end"},
    {"B.TXT", "bravo\n"},
    {"C.TXT", "charlie charlie"},
    {"SUB\\D.TXT", "delta"},
};

// The directory of every run, and the times its trees carry.
struct Setting {
    fs::path root;
    fs::file_time_type source_time;  // an odd second, a day back
    fs::file_time_type old_time;     // the destination's in compare runs
};

// What a tree holds at one path: bytes, time and whether it may be written.
struct FileState {
    std::string bytes;
    fs::file_time_type time;
    bool writable;
};

Line copied(const char* file);
Line verified(const char* file);
Line named(const char* file);
Line progress();
Line compared();
Line numbered(const char* file);
Line problem(StatusCode code, const char* path);
Line step(const char* percent);

const Setting& setting();

void write_with_time(const fs::path& path, const std::string& bytes, fs::file_time_type time);

bool has_option(const FaultCase& c, const std::string& option);

// SRC always; in compare runs DST with good copies of every file, older.
void build_tree(const fs::path& dir, const FaultCase& c);

// The bytes the program writes for `lines`, on this host: on Win32 as they
// are; on POSIX with "/" in paths and the texts in UTF-8.
std::string expected_console(const std::vector<Line>& lines, const std::string& dir, bool english);

// The program from its first line, as if started afresh, with the case's
// faults armed and whatever `arm` sets up besides; returns its status and
// leaves what it printed in `console`.
int run_with_faults(const FaultCase& c, bool english, const fs::path& dir, std::string* console,
                    void (*arm)() = nullptr, int workers = 1);

FileState state_of(const fs::path& path);

void expect_state(const fs::path& path, const FileState& want);

// Runs `c` with `arm` set up and checks its console and status; the caller
// checks the tree.
void run_and_expect(const FaultCase& c, const fs::path& dir, void (*arm)() = nullptr);
