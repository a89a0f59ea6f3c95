// The whole program with one platform call made to fail: each case runs
// run_program with a fault injected, then checks every byte it printed, the
// status it returned and every file left in its tree. A
// failure must be said once, with the right text and path, and must touch
// no file but the one it concerns: the other files are copied, the sources
// stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "front/driver.h"
#include "job/job.h"
#include "messages/messages.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/posix_conventions.h"
#include "platform/process.h"
#include "platform/volume.h"
#include "test_support.h"
#include "transfer/transfer.h"

namespace {

// --- what the user reads ---------------------------------------------------------

// A catalogue text in the run's language, as the catalogue holds it.
std::string text_of(StatusCode code, bool english) {
    const int saved = english_messages;
    english_messages = english ? 1 : 0;
    std::string text = message_text(code);
    english_messages = saved;
    return text;
}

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

Line copied(const char* file) {
    return {COPIED, file, 0};
}
Line verified(const char* file) {
    return {VERIFIED, file, 0};
}
Line named(const char* file) {
    return {NAMED, file, 0};
}
Line progress() {
    return {PROGRESS, "", 0};
}
Line compared() {
    return {COMPARED, "", 0};
}
Line numbered(const char* file) {
    return {NUMBERED, file, 0};
}
Line problem(StatusCode code, const char* path) {
    return {PROBLEM, path, code};
}
Line step(const char* percent) {
    return {STEP, percent, 0};
}

// --- the cases -------------------------------------------------------------------------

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

// A volume not known to keep times (a stick), and one that holds files of
// up to 10 bytes.
const VolumeFacts STICK = {false, -1};
const VolumeFacts TINY_FILES = {false, 10};

// The source tree is SRC\A.TXT, B.TXT, C.TXT and SRC\SUB\D.TXT, each smaller
// than a chunk. Copying one file makes these calls about it: open-read the
// source, open-write the copy (DST\B.TXT), two reads of the source (data,
// end) and one write of the copy, get-time of the source, set-time and
// close of the copy, close of the source. With /V the copy is flushed once
// its time is set, and read back (open-read, reads of DST\B.TXT) while the
// source is read again. A compare opens and reads the source, then the
// destination, and reads one byte past the end of both. Mkdir DST, then
// DST\SUB; the search SRC\*.* is the top file pass, its second one the
// directory pass (/S), SUB\*.* SUB's file pass.
// A want of room or of descriptors met beside other copies is met again by
// the try made alone: those faults come twice.
// clang-format off
const std::vector<FaultCase> CASES = {
    // --- opening the source fails: the file is skipped, the walk goes on
    {"SourceVanished", {{CALL_OPEN_READ, "SRC\\B.TXT", 1, RT_NOT_FOUND}}, "", false,
     {copied("A.TXT"), named("B.TXT"), problem(RT_NOT_FOUND, "SRC\\B.TXT"), numbered("B.TXT"),
      copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"SourceDenied", {{CALL_OPEN_READ, "SRC\\B.TXT", 1, RT_ACCESS}}, "", false,
     {copied("A.TXT"), named("B.TXT"), problem(RT_ACCESS, "SRC\\B.TXT"), numbered("B.TXT"),
      copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"SourceTooManyOpen", {{CALL_OPEN_READ, "SRC\\B.TXT", 1, RT_TOO_MANY_OPEN, 2}}, "", false,
     {copied("A.TXT"), named("B.TXT"), problem(RT_TOO_MANY_OPEN, "SRC\\B.TXT"),
      numbered("B.TXT"), copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"SourceTableFull", {{CALL_OPEN_READ, "SRC\\A.TXT", 1, RT_TABLE_FULL, 2}}, "", false,
     {named("A.TXT"), problem(RT_TABLE_FULL, "SRC\\A.TXT"), numbered("A.TXT"),
      copied("B.TXT"), copied("C.TXT")}, 2, {{"A.TXT", ABSENT}}},
    {"SourceUnmappedError", {{CALL_OPEN_READ, "SRC\\C.TXT", 1, RT_OTHER}}, "", false,
     {copied("A.TXT"), copied("B.TXT"), named("C.TXT"), problem(RT_OTHER, "SRC\\C.TXT"),
      numbered("C.TXT")}, 2, {{"C.TXT", ABSENT}}},
    // --- opening the destination fails: the line names the source
    {"DestinationReadOnlyDevice", {{CALL_OPEN_WRITE, "DST\\B.TXT", 1, RT_READ_ONLY_FS}}, "", false,
     {copied("A.TXT"), named("B.TXT"), problem(RT_READ_ONLY_FS, "SRC\\B.TXT"),
      numbered("B.TXT"), copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"DestinationDiskFull", {{CALL_OPEN_WRITE, "DST\\B.TXT", 1, RT_NO_SPACE, 2}}, "", false,
     {copied("A.TXT"), named("B.TXT"), problem(RT_NO_SPACE, "SRC\\B.TXT"), numbered("B.TXT"),
      copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"DestinationInvalidDrive", {{CALL_OPEN_WRITE, "DST\\A.TXT", 1, RT_INVALID_DRIVE}}, "", false,
     {named("A.TXT"), problem(RT_INVALID_DRIVE, "SRC\\A.TXT"), numbered("A.TXT"),
      copied("B.TXT"), copied("C.TXT")}, 2, {{"A.TXT", ABSENT}}},
    {"DestinationExists", {{CALL_OPEN_WRITE, "DST\\C.TXT", 1, RT_EXISTS}}, "", false,
     {copied("A.TXT"), copied("B.TXT"), named("C.TXT"), problem(RT_EXISTS, "SRC\\C.TXT"),
      numbered("C.TXT")}, 2, {{"C.TXT", ABSENT}}},
    // --- the data: a copy that fails part-way is dropped, nothing takes its name
    {"ReadFails", {{CALL_READ, "SRC\\B.TXT", 1, RT_OTHER}}, "", false,
     {copied("A.TXT"), named("B.TXT"), problem(ST_READ_ERROR, "SRC\\B.TXT"), numbered("B.TXT"),
      copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"WriteDiskFull", {{CALL_WRITE, "DST\\B.TXT", 1, RT_NO_SPACE, 2}}, "", false,
     {copied("A.TXT"), named("B.TXT"), problem(RT_NO_SPACE, "SRC\\B.TXT"),
      numbered("B.TXT"), copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"WriteTooLarge", {{CALL_WRITE, "DST\\B.TXT", 1, RT_FILE_TOO_LARGE}}, "", false,
     {copied("A.TXT"), named("B.TXT"), problem(ST_FILE_TOO_LARGE, "SRC\\B.TXT"),
      numbered("B.TXT"), copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    // A volume that tells the largest file it holds: larger sources are
    // refused before anything of them is written.
    {"LargerThanTheVolumeHolds", {}, "", false,
     {named("A.TXT"), problem(ST_FILE_TOO_LARGE, "SRC\\A.TXT"), numbered("A.TXT"),
      copied("B.TXT"), named("C.TXT"), problem(ST_FILE_TOO_LARGE, "SRC\\C.TXT"),
      numbered("C.TXT")}, 2, {{"A.TXT", ABSENT}, {"C.TXT", ABSENT}}, &TINY_FILES},
    {"CloseDestinationFails", {{CALL_CLOSE, "DST\\B.TXT", 1, RT_NO_SPACE}}, "", false,
     {copied("A.TXT"), named("B.TXT"), progress(), problem(ST_WRITE_FAILED, "SRC\\B.TXT"),
      numbered("B.TXT"), copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"CloseSourceFailsQuietly", {{CALL_CLOSE, "SRC\\B.TXT", 1, RT_OTHER}}, "", false,
     {copied("A.TXT"), copied("B.TXT"), copied("C.TXT")}, 0, {}},
    // Too little working space is found before the destination is made.
    {"StarvedCopy", {}, "", true,
     {named("A.TXT"), problem(ST_LACK_OF_MEMORY, "SRC\\A.TXT"), numbered("A.TXT"),
      named("B.TXT"), problem(ST_LACK_OF_MEMORY, "SRC\\B.TXT"), numbered("B.TXT"),
      named("C.TXT"), problem(ST_LACK_OF_MEMORY, "SRC\\C.TXT"), numbered("C.TXT")}, 2,
     {{"A.TXT", ABSENT}, {"B.TXT", ABSENT}, {"C.TXT", ABSENT}}},
    // --- the time: the copy keeps a time of its own and says so, with its own path
    {"GetTimeFails", {{CALL_GET_TIME, "SRC\\B.TXT", 1, RT_ACCESS}}, "", false,
     {copied("A.TXT"), named("B.TXT"), progress(), problem(ST_TIME_NOT_SET, "DST\\B.TXT"),
      numbered("B.TXT"), copied("C.TXT")}, 2, {{"B.TXT", FULL_UNSTAMPED}}},
    {"SetTimeFails", {{CALL_SET_TIME, "DST\\B.TXT", 1, RT_ACCESS}}, "", false,
     {copied("A.TXT"), named("B.TXT"), progress(), problem(ST_TIME_NOT_SET, "DST\\B.TXT"),
      numbered("B.TXT"), copied("C.TXT")}, 2, {{"B.TXT", FULL_UNSTAMPED}}},
    // A driver that answers success and drops the time, also when it is
    // set again by the name: on a volume not known to keep times, the look
    // after the close finds it out. On a local disk no such look is taken.
    // One that drops it only once takes it the second time: no line.
    {"SetTimeTakesTheSecondTime", {{CALL_SET_TIME, "DST\\B.TXT", 1, FAULT_NO_EFFECT}}, "", false,
     {copied("A.TXT"), copied("B.TXT"), copied("C.TXT")}, 0, {}, &STICK},
    {"SetTimeDoesNotTake", {{CALL_SET_TIME, "DST\\B.TXT", 1, FAULT_NO_EFFECT, 2}}, "", false,
     {copied("A.TXT"), named("B.TXT"), progress(), problem(ST_TIME_NOT_SET, "DST\\B.TXT"),
      numbered("B.TXT"), copied("C.TXT")}, 2, {{"B.TXT", FULL_UNSTAMPED}}, &STICK},
    {"SetTimeDoesNotTakeOnALocalDisk", {{CALL_SET_TIME, "DST\\B.TXT", 1, FAULT_NO_EFFECT}}, "", false,
     {copied("A.TXT"), copied("B.TXT"), copied("C.TXT")}, 0, {{"B.TXT", FULL_UNSTAMPED}}},
    // A copy that failed is dropped before its time would be set: the next
    // time set is C's, and it fails.
    // With workers C.TXT may be copied beside B.TXT, then dropped and made
    // again after B.TXT's try alone: its time fails on each try.
    {"WriteAndSetTimeFail", {{CALL_WRITE, "DST\\B.TXT", 1, RT_NO_SPACE, 2}, {CALL_SET_TIME, "DST\\C.TXT", 1, RT_ACCESS, 2}}, "",
     false,
     {copied("A.TXT"), named("B.TXT"), problem(RT_NO_SPACE, "SRC\\B.TXT"),
      numbered("B.TXT"), named("C.TXT"), progress(), problem(ST_TIME_NOT_SET, "DST\\C.TXT"),
      numbered("C.TXT")}, 2, {{"B.TXT", ABSENT}, {"C.TXT", FULL_UNSTAMPED}}},
    // --- /V neither compares nor repeats a copy that failed: its line stands
    {"VerifyLeavesAFailedCopyAlone", {{CALL_WRITE, "DST\\B.TXT", 1, RT_NO_SPACE, 2}}, "/V", false,
     {verified("A.TXT"), named("B.TXT"), problem(RT_NO_SPACE, "SRC\\B.TXT"),
      numbered("B.TXT"), verified("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"VerifyLeavesARefusedCopyAlone", {{CALL_OPEN_WRITE, "DST\\A.TXT", 1, RT_ACCESS}}, "/V", false,
     {named("A.TXT"), problem(RT_ACCESS, "SRC\\A.TXT"), numbered("A.TXT"), verified("B.TXT"),
      verified("C.TXT")}, 2, {{"A.TXT", ABSENT}}},
    // --- /V makes a good copy that reads back different again; one that
    // matched on a later attempt is a good copy: status 0.
    {"VerifyRepairsACorruptedWrite", {{CALL_WRITE, "DST\\B.TXT", 1, FAULT_CORRUPT_DATA}}, "/V", false,
     {verified("A.TXT"), named("B.TXT"), progress(), problem(ST_DIFFERENT_FILES, "SRC\\B.TXT"),
      progress(), compared(), numbered("B.TXT"), verified("C.TXT")}, 0, {}},
    // So is one whose read-back fails; read 4 is A's copy read back.
    {"VerifyCopiesAgainWhenTheReadBackFails", {{CALL_READ, "DST\\A.TXT", 1, RT_IO_ERROR}}, "/V", false,
     {named("A.TXT"), progress(), problem(ST_READ_ERROR, "SRC\\A.TXT"), progress(), compared(),
      numbered("A.TXT"), verified("B.TXT"), verified("C.TXT")}, 0, {}},
    // --- /V writes each copy out to the medium before reading it back: a flush
    // that fails is a write failure of that copy, and nothing is read back.
    // Flush 2 is B's.
    {"VerifyFlushFails", {{CALL_FLUSH, "DST\\B.TXT", 1, RT_OTHER}}, "/V", false,
     {verified("A.TXT"), named("B.TXT"), progress(), problem(ST_WRITE_FAILED, "SRC\\B.TXT"),
      numbered("B.TXT"), verified("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"VerifyFlushFindsTheDiskFull", {{CALL_FLUSH, "DST\\A.TXT", 1, RT_NO_SPACE}}, "/V", false,
     {named("A.TXT"), progress(), problem(ST_WRITE_FAILED, "SRC\\A.TXT"), numbered("A.TXT"),
      verified("B.TXT"), verified("C.TXT")}, 2, {{"A.TXT", ABSENT}}},
    // A volume that will not be read past its cache is read through it.
    {"VerifyReadsBufferedWhereRefused", {{CALL_READ_BACK, "DST\\B.TXT", 1, RT_OTHER}}, "/V", false,
     {verified("A.TXT"), verified("B.TXT"), verified("C.TXT")}, 0, {}},
    // --- directories: one that cannot be made is skipped with all it holds
    {"MkdirTopFails", {{CALL_MKDIR, "DST", 1, RT_NO_SPACE}}, "", false,
     {problem(ST_MKDIR_FAILED, "DST")}, 2, {{"", ABSENT}}},
    {"MkdirSubFails", {{CALL_MKDIR, "DST\\SUB", 1, RT_ACCESS}}, "/S", false,
     {copied("A.TXT"), copied("B.TXT"), copied("C.TXT"), problem(ST_MKDIR_FAILED, "DST\\SUB")},
     2, {{"SUB", ABSENT}}},
    // A search that fails ends its pass as one that finds nothing: silently.
    // A directory that cannot be read is said, with its path.
    {"SearchTopFails", {{CALL_SEARCH, "SRC\\*.*", 1, RT_ACCESS}}, "", false, {problem(RT_ACCESS, "SRC")}, 2,
     {{"A.TXT", ABSENT}, {"B.TXT", ABSENT}, {"C.TXT", ABSENT}}},
    {"SearchSubdirectoriesFails", {{CALL_SEARCH, "SRC\\*.*", 2, RT_ACCESS}}, "/S", false,
     {copied("A.TXT"), copied("B.TXT"), copied("C.TXT"), problem(RT_ACCESS, "SRC")}, 2,
     {{"SUB", ABSENT}}},
    {"SearchInSubFails", {{CALL_SEARCH, "SUB\\*.*", 1, RT_ACCESS}}, "/S", false,
     {copied("A.TXT"), copied("B.TXT"), copied("C.TXT"), problem(RT_ACCESS, "SRC\\SUB")}, 2,
     {{"SUB\\D.TXT", ABSENT}}},
    // A listing cut short is no directory that holds fewer files: said, as a
    // read error of the directory, and none of its files is copied (the
    // directory pass lists it again). The sixth entry of SRC ("." and ".."
    // among them) fails; SUB's listing fails where it would end.
    {"ListingTopFailsAfterFiveEntries", {{CALL_LIST, "SRC\\*.*", 6, RT_IO_ERROR}}, "/S", false,
     {problem(ST_READ_ERROR, "SRC"), copied("SUB\\D.TXT")}, 2,
     {{"A.TXT", ABSENT}, {"B.TXT", ABSENT}, {"C.TXT", ABSENT}}},
    {"ListingSubFails", {{CALL_LIST, "SUB\\*.*", 3, RT_IO_ERROR}}, "/S", false,
     {copied("A.TXT"), copied("B.TXT"), copied("C.TXT"), problem(ST_READ_ERROR, "SRC\\SUB")}, 2,
     {{"SUB\\D.TXT", ABSENT}}},
    {"ListingFailsWithD", {{CALL_LIST, "SRC\\*.*", 6, RT_IO_ERROR}}, "/S /D", false,
     {problem(ST_READ_ERROR, "SRC"), copied("SUB\\D.TXT")}, 2,
     {{"A.TXT", ABSENT}, {"B.TXT", ABSENT}, {"C.TXT", ABSENT}}},
    // --- the complete copy cannot take its name: a failure of the
    // destination, said as one, and nothing stays of the copy. A name that
    // seems taken is looked at again once.
    {"NameTakenFailsWithIoError", {{CALL_NAME, "DST\\B.TXT", 1, RT_IO_ERROR}}, "", false,
     {copied("A.TXT"), named("B.TXT"), progress(), problem(ST_WRITE_FAILED, "SRC\\B.TXT"),
      numbered("B.TXT"), copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"NameTakenAcrossDevices", {{CALL_NAME, "DST\\B.TXT", 1, RT_OTHER}}, "", false,
     {copied("A.TXT"), named("B.TXT"), progress(), problem(ST_WRITE_FAILED, "SRC\\B.TXT"),
      numbered("B.TXT"), copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"NameTakenMeanwhileOnce", {{CALL_NAME, "DST\\B.TXT", 1, RT_EXISTS}}, "", false,
     {copied("A.TXT"), copied("B.TXT"), copied("C.TXT")}, 0, {}},
    {"NameTakenMeanwhileTwice", {{CALL_NAME, "DST\\B.TXT", 1, RT_EXISTS, 2}}, "", false,
     {copied("A.TXT"), named("B.TXT"), progress(), problem(RT_EXISTS, "SRC\\B.TXT"),
      numbered("B.TXT"), copied("C.TXT")}, 2, {{"B.TXT", ABSENT}}},
    {"NameTakenOnAFullDisk", {{CALL_NAME, "DST\\C.TXT", 1, RT_NO_SPACE, 2}}, "/V", false,
     {verified("A.TXT"), verified("B.TXT"), named("C.TXT"), progress(), compared(),
      problem(RT_NO_SPACE, "SRC\\C.TXT"), numbered("C.TXT")}, 2, {{"C.TXT", ABSENT}}},
    // /V: the directories' names are written out once the copies took them.
    {"VerifyDirectoryFlushFails", {{CALL_FLUSH_DIRECTORY, "DST", 1, RT_IO_ERROR}}, "/V", false,
     {verified("A.TXT"), verified("B.TXT"), verified("C.TXT"), problem(ST_WRITE_FAILED, "DST")},
     2, {}},
    // --- compare: nothing is ever written
    {"CompareSourceVanished", {{CALL_OPEN_READ, "SRC\\B.TXT", 1, RT_NOT_FOUND}}, "/C", false,
     {compared(), problem(RT_NOT_FOUND, "SRC\\B.TXT"), compared()}, 2, {}},
    {"CompareDestinationDenied", {{CALL_OPEN_READ, "DST\\B.TXT", 1, RT_ACCESS}}, "/C", false,
     {compared(), problem(RT_ACCESS, "SRC\\B.TXT"), compared()}, 2, {}},
    {"CompareSourceReadFails", {{CALL_READ, "SRC\\B.TXT", 1, RT_OTHER}}, "/C", false,
     {compared(), problem(ST_READ_ERROR, "SRC\\B.TXT"), compared()}, 2, {}},
    // A destination that cannot be read is a read error, not a shorter file.
    {"CompareDestinationReadFails", {{CALL_READ, "DST\\B.TXT", 1, RT_IO_ERROR}}, "/C", false,
     {compared(), problem(ST_READ_ERROR, "SRC\\B.TXT"), compared()}, 2, {}},
    {"CompareDestinationEndFails", {{CALL_READ, "DST\\A.TXT", 2, RT_IO_ERROR}}, "/C", false,
     {compared(), problem(ST_READ_ERROR, "SRC\\A.TXT"), compared(), compared()}, 2, {}},
    {"CompareCloseFailsQuietly", {{CALL_CLOSE, "SRC\\B.TXT", 1, RT_OTHER}}, "/C", false,
     {compared(), compared(), compared()}, 0, {}},
    {"StarvedCompare", {}, "/C", true,
     {problem(ST_LACK_OF_MEMORY, "SRC\\A.TXT"), problem(ST_LACK_OF_MEMORY, "SRC\\B.TXT"),
      problem(ST_LACK_OF_MEMORY, "SRC\\C.TXT")}, 2, {}},
    // --- a stop request: each file is one chunk, so the one in progress is
    // finished and kept; the run ends before the next, with status 2
    {"StopBetweenFiles", {{CALL_CLOSE, "SRC\\A.TXT", 1, FAULT_STOP_REQUEST}}, "", false, {copied("A.TXT")}, 2,
     {{"B.TXT", ABSENT}, {"C.TXT", ABSENT}}},
    {"StopInTheLastChunkFinishesTheFile", {{CALL_WRITE, "DST\\B.TXT", 1, FAULT_STOP_REQUEST}}, "", false,
     {copied("A.TXT"), copied("B.TXT")}, 2, {{"C.TXT", ABSENT}}},
    {"StopWhileTheWalkReadsADirectory", {{CALL_SEARCH, "SRC\\*.*", 2, FAULT_STOP_REQUEST}}, "/S", false,
     {copied("A.TXT"), copied("B.TXT"), copied("C.TXT")}, 2, {{"SUB", ABSENT}}},
    {"StopWhileTheTopDirectoryIsMade", {{CALL_MKDIR, "DST", 1, FAULT_STOP_REQUEST}}, "", false, {}, 2,
     {{"A.TXT", ABSENT}, {"B.TXT", ABSENT}, {"C.TXT", ABSENT}}},
    {"StopDuringTheCompareOfAVerify", {{CALL_READ, "DST\\A.TXT", 1, FAULT_STOP_REQUEST}}, "/V", false,
     {verified("A.TXT")}, 2, {{"B.TXT", ABSENT}, {"C.TXT", ABSENT}}},
    {"StopInCompare", {{CALL_READ, "SRC\\B.TXT", 1, FAULT_STOP_REQUEST}}, "/C", false,
     {compared(), compared()}, 2, {}},
};
// clang-format on

// --- the tree ----------------------------------------------------------------------------

const char* const SOURCE_FILES[][2] = {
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

// Whole seconds: the Win32 runtime's file times have no finer grain.
fs::file_time_type odd_second_a_day_back() {
    using namespace std::chrono;
    auto seconds_only = time_point_cast<seconds>(fs::file_time_type::clock::now()) - hours(24);
    if (seconds_only.time_since_epoch().count() % 2 == 0)
        seconds_only += seconds(1);
    return fs::file_time_type(seconds_only);
}

// Made once for the whole suite and removed when it ends.
struct SettingHolder {
    Setting setting;
    SettingHolder() {
        setting.root = make_temp_dir();
        setting.source_time = odd_second_a_day_back();
        setting.old_time = setting.source_time - std::chrono::hours(24 * 30);
    }
    ~SettingHolder() { remove_tree(setting.root); }
};

const Setting& setting() {
    static SettingHolder holder;
    return holder.setting;
}

fs::path host_relative(const std::string& program_relative) {
    fs::path path;
    std::string part;
    for (char ch : program_relative + "\\") {
        if (ch == '\\') {
            path /= part;
            part.clear();
        } else {
            part += ch;
        }
    }
    return path;
}

void write_with_time(const fs::path& path, const std::string& bytes, fs::file_time_type time) {
    fs::create_directories(path.parent_path());
    write_file(path, bytes);
    fs::last_write_time(path, time);
}

bool has_option(const FaultCase& c, const std::string& option) {
    std::istringstream words(c.options);
    std::string word;
    while (words >> word) {
        if (word == option)
            return true;
    }
    return false;
}

// SRC always; in compare runs DST with good copies of every file, older.
void build_tree(const fs::path& dir, const FaultCase& c) {
    remove_tree(dir);
    for (const auto& file : SOURCE_FILES) {
        write_with_time(dir / "SRC" / host_relative(file[0]), file[1], setting().source_time);
        if (has_option(c, "/C"))
            write_with_time(dir / "DST" / host_relative(file[0]), file[1], setting().old_time);
    }
}

// Every entry under a directory, keyed by its path relative to it with "\".
struct Entry {
    bool directory;
    std::string bytes;
    fs::file_time_type time;
    bool time_must_match;  // expected entries only: the time must be exactly `time`
};
typedef std::map<std::string, Entry> Tree;

Tree snapshot(const fs::path& dir) {
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        const std::string key = program_path(fs::relative(item.path(), dir));
        if (item.is_directory())
            tree[key] = Entry{true, "", {}, false};
        else
            tree[key] = Entry{false, read_file(item.path()), fs::last_write_time(item.path()),
                              true};
    }
    return tree;
}

// The tree a run must leave: the sources as they were, and under DST a good
// copy of every file walked, except where the case says otherwise.
Tree expected_tree(const FaultCase& c) {
    Tree tree;
    const bool compare = has_option(c, "/C");
    const bool subdirectories = has_option(c, "/S");
    const fs::file_time_type stamp = even_second_below(setting().source_time);
    tree["SRC"] = Entry{true, "", {}, false};
    tree["SRC\\SUB"] = Entry{true, "", {}, false};
    tree["DST"] = Entry{true, "", {}, false};
    if (compare || subdirectories)
        tree["DST\\SUB"] = Entry{true, "", {}, false};
    for (const auto& file : SOURCE_FILES) {
        const std::string name = file[0];
        tree["SRC\\" + name] = Entry{false, file[1], setting().source_time, true};
        if (compare)
            tree["DST\\" + name] = Entry{false, file[1], setting().old_time, true};
        else if (subdirectories || name.find('\\') == std::string::npos)
            tree["DST\\" + name] = Entry{false, file[1], stamp, true};
    }
    for (const auto& outcome : c.outcomes) {
        const std::string key = outcome.first.empty() ? "DST" : "DST\\" + outcome.first;
        if (outcome.second == ABSENT) {
            for (auto it = tree.begin(); it != tree.end();) {
                const bool inside = it->first.compare(0, key.size() + 1, key + "\\") == 0;
                it = (it->first == key || inside) ? tree.erase(it) : std::next(it);
            }
            continue;
        }
        Entry& entry = tree[key];
        if (outcome.second != FULL_UNSTAMPED)
            entry.bytes.clear();
        entry.time_must_match = outcome.second == EMPTY_STAMPED;
    }
    return tree;
}

void expect_tree(const Tree& expected, const Tree& got) {
    for (const auto& item : expected) {
        const auto found = got.find(item.first);
        if (found == got.end()) {
            ADD_FAILURE() << "missing " << item.first;
            continue;
        }
        const Entry& want = item.second;
        const Entry& have = found->second;
        EXPECT_EQ(have.directory, want.directory) << item.first;
        if (want.directory || have.directory)
            continue;
        EXPECT_EQ(have.bytes, want.bytes) << item.first;
        const fs::file_time_type stamp = even_second_below(setting().source_time);
        if (want.time_must_match)
            EXPECT_TRUE(have.time == want.time) << item.first << ": not the time expected";
        else
            EXPECT_FALSE(have.time == stamp) << item.first << ": carries the source's time";
    }
    for (const auto& item : got) {
        if (expected.count(item.first) == 0)
            ADD_FAILURE() << "unexpected " << item.first;
    }
}

// --- the console -----------------------------------------------------------------------

std::string name_text(const std::string& file) {
    const std::size_t cut = file.rfind('\\');
    std::string text(10, ' ');
    text += cut == std::string::npos ? file : file.substr(cut + 1);
    text += '\r';
    return text;
}

std::string numbered_text(int count, const std::string& file, const std::string& dir) {
    std::string text = std::to_string(count);
    text += ": ";
    text += dir;
    text += "\\SRC\\";
    text += file;
    text += " -> ";
    text += dir;
    text += "\\DST\\";
    text += file;
    text += "         \n";
    return text;
}

// The bytes the program writes for `lines`, on this host: on Win32 as they
// are; on POSIX with "/" in paths and the texts in UTF-8.
std::string expected_console(const std::vector<Line>& lines, const std::string& dir, bool english) {
    const char* const copy_progress = "100.0%  \r";
    const char* const compare_progress = "C100.0%  \r";
    std::string text;
    int count = 0;
    for (const Line& line : lines) {
        switch (line.kind) {
        case COPIED:
        case VERIFIED:
            text += name_text(line.path);
            text += copy_progress;
            if (line.kind == VERIFIED)
                text += compare_progress;
            text += numbered_text(++count, line.path, dir);
            break;
        case NAMED:
            text += name_text(line.path);
            break;
        case PROGRESS:
            text += copy_progress;
            break;
        case COMPARED:
            text += compare_progress;
            break;
        case NUMBERED:
            text += numbered_text(++count, line.path, dir);
            break;
        case STEP:
            text += line.path;
            text += "%  \r";
            break;
        case PROBLEM:
            text += text_of(line.code, english);
            text += ": ";
            text += dir;
            text += '\\';
            text += line.path;
            text += '\n';
            break;
        }
    }
#ifndef _WIN32
    text = utf8_from_dos(text.c_str());
    for (char& ch : text) {
        if (ch == '\\')
            ch = '/';
    }
#endif
    return text;
}

// --- the run ---------------------------------------------------------------------------

std::uint32_t starved_probe() {
    return MIN_WORK_SPACE - 1;
}

const VolumeFacts* pinned_volume = nullptr;

VolumeFacts pinned_volume_probe(const char*) {
    return *pinned_volume;
}

// The program from its first line, as if started afresh, with the case's
// faults armed and whatever `arm` sets up besides; returns its status and
// leaves what it printed in `console`.
// The capture answers as a terminal, so a run ends with its summary line,
// whose time is the machine's: the end-to-end rows check it on a real
// terminal, these rows the lines before it.
std::string without_summary(const std::string& text) {
    const std::size_t last = text.find_last_of("\r\n", text.size() >= 2 ? text.size() - 2 : 0);
    const std::size_t start = last == std::string::npos ? 0 : last + 1;
    const std::string line = text.substr(start);
    const bool summary = line.size() > 3 && line.compare(line.size() - 3, 3, " s\n") == 0 &&
                         (line.find(" fichier") != std::string::npos ||
                          line.find(" file") != std::string::npos);
    return summary ? text.substr(0, start) : text;
}

int run_with_faults(const FaultCase& c, bool english, const fs::path& dir, std::string* console,
                    void (*arm)() = nullptr, int workers = 1) {
    set_environment("MIRVEL_JOBS", std::to_string(workers).c_str());
    std::vector<std::string> words = {"mirvel", (dir / "SRC").string(), (dir / "DST").string()};
    std::istringstream options(c.options);
    for (std::string option; options >> option;)
        words.push_back(option);
    if (english)
        words.push_back("/E");
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::uint32_t (*const saved_probe)() = system_calls.work_space;
    if (c.starved)
        system_calls.work_space = starved_probe;
    VolumeFacts (*const saved_volume_probe)(const char*) = system_calls.volume_facts;
    if (c.volume != nullptr) {
        pinned_volume = c.volume;
        system_calls.volume_facts = pinned_volume_probe;
    }
    clear_faults();
    for (const Fault& fault : c.faults)
        inject_fault_at(fault.file, fault.call, fault.nth, fault.error, fault.times);
    forget_stop_request();
    if (arm != nullptr)
        arm();
    int status;
    {
        ConsoleCapture capture;
        status = run_program(static_cast<int>(words.size()), argv.data());
        *console = without_summary(capture.text);
    }
    clear_faults();
    system_calls.work_space = saved_probe;
    system_calls.volume_facts = saved_volume_probe;
    english_messages = 0;
    set_environment("MIRVEL_JOBS", nullptr);
    return status;
}

struct Run {
    const FaultCase* c;
    bool english;
    int workers;
};

// GoogleTest's name for how a parameter prints.
void PrintTo(const Run& run, std::ostream* out) {  // NOLINT(readability-identifier-naming)
    *out << run.c->tag << (run.english ? " /E" : "") << ", " << run.workers << " workers";
}

bool requests_a_stop(const FaultCase& c) {
    return std::any_of(c.faults.begin(), c.faults.end(),
                       [](const Fault& fault) { return fault.error == FAULT_STOP_REQUEST; });
}

// Each case with one worker and with eight: the output, the status and the
// tree must not tell them apart. A stop is the exception: what it finds done
// depends on how far the other workers got, so those cases run with one.
std::vector<Run> every_run() {
    std::vector<Run> runs;
    for (const FaultCase& c : CASES) {
        for (const bool english : {false, true}) {
            runs.push_back(Run{&c, english, 1});
            if (!requests_a_stop(c))
                runs.push_back(Run{&c, english, 8});
        }
    }
    return runs;
}

std::string run_name(const testing::TestParamInfo<Run>& info) {
    return std::string(info.param.c->tag) + (info.param.english ? "_English" : "_French") +
           (info.param.workers == 1 ? "" : "_8Workers");
}

struct FaultRun : testing::TestWithParam<Run> {};

TEST_P(FaultRun, SaysItOnceAndTouchesNothingElse) {
    const FaultCase& c = *GetParam().c;
    const bool english = GetParam().english;
    const fs::path dir = setting().root / run_name({GetParam(), 0});
    build_tree(dir, c);

    std::string console;
    EXPECT_EQ(run_with_faults(c, english, dir, &console, nullptr, GetParam().workers), c.status);
    // Only a stop injected leaves one recorded, for main to end the process by.
    EXPECT_EQ(stop_requested(), requests_a_stop(c));
    forget_stop_request();

    EXPECT_EQ(console, expected_console(c.console, program_path(dir), english));
    expect_tree(expected_tree(c), snapshot(dir));
    remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultRun, testing::ValuesIn(every_run()), run_name);

// /Z must never write over a file that is there, even one that cannot be
// opened: a destination its owner may write but not read, or no descriptor
// left at that moment. What stands at the name is looked at without an
// open, and the file is kept as any other is.
TEST(FaultNoOverwrite, KeepsAnExistingFileItCannotOpen) {
    const FaultCase c = {
        "NoOverwrite", {{CALL_OPEN_READ, "DST\\A.TXT", 1, RT_ACCESS}}, "/Z", false, {}, 0, {}};
    for (const int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        const fs::path dir = setting().root / c.tag;
        build_tree(dir, c);
        write_with_time(dir / "DST" / "A.TXT", "old data", setting().old_time);

        std::string console;
        EXPECT_EQ(run_with_faults(c, false, dir, &console, nullptr, workers), c.status) << console;

        EXPECT_EQ(read_file(dir / "DST" / "A.TXT"), "old data") << console;
        EXPECT_TRUE(fs::last_write_time(dir / "DST" / "A.TXT") == setting().old_time);
        remove_tree(dir);
    }
}

// A copy never leaves a file of its own beside the ones it named.
void expect_no_temporaries(const fs::path& directory) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind(".~mv", 0), 0u) << "left behind: " << name;
        EXPECT_NE(name.rfind("~MV", 0), 0u) << "left behind: " << name;
    }
}

// /V over an older copy: a copy that reads back different three times is
// given up, and the older copy stays as it was, bytes and time. The first
// three writes of DST\B.TXT are its three copies.
TEST(FaultVerify, ACopyThatDiffersThreeTimesLeavesTheOlderCopy) {
    const FaultCase c = {
        "VerifyGivesUp",
        {{CALL_WRITE, "DST\\B.TXT", 1, FAULT_CORRUPT_DATA, 3}},
        "/V",
        false,
        {verified("A.TXT"), named("B.TXT"), progress(), problem(ST_DIFFERENT_FILES, "SRC\\B.TXT"),
         progress(), problem(ST_DIFFERENT_FILES, "SRC\\B.TXT"), progress(),
         problem(ST_DIFFERENT_FILES, "SRC\\B.TXT"), problem(ST_VERIFY_FAILED, "SRC\\B.TXT"),
         numbered("B.TXT"), verified("C.TXT")},
        2,
        {}};
    for (const int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        const fs::path dir = setting().root / c.tag;
        build_tree(dir, c);
        write_with_time(dir / "DST" / "B.TXT", "old data", setting().old_time);

        std::string console;
        EXPECT_EQ(run_with_faults(c, false, dir, &console, nullptr, workers), c.status);
        EXPECT_EQ(console, expected_console(c.console, program_path(dir), false));

        EXPECT_EQ(read_file(dir / "DST" / "B.TXT"), "old data");
        EXPECT_TRUE(fs::last_write_time(dir / "DST" / "B.TXT") == setting().old_time);
        EXPECT_EQ(read_file(dir / "DST" / "C.TXT"), read_file(dir / "SRC" / "C.TXT"));
        expect_no_temporaries(dir / "DST");
        remove_tree(dir);
    }
}

// A complete copy that cannot take its name over an older copy (the
// medium fails, the rename crosses devices) leaves the older copy as it
// was, bytes and time, and is said as the destination's failure.
TEST(FaultName, ANameNotTakenLeavesTheOlderCopy) {
    for (const int error : {RT_IO_ERROR, RT_OTHER}) {
        const FaultCase c = {
            "NameNotTaken",
            {{CALL_NAME, "DST\\B.TXT", 1, error}},
            "/R",
            false,
            {copied("A.TXT"), named("B.TXT"), progress(), problem(ST_WRITE_FAILED, "SRC\\B.TXT"),
             numbered("B.TXT"), copied("C.TXT")},
            2,
            {}};
        for (const int workers : {1, 8}) {
            SCOPED_TRACE(std::to_string(error) + ", " + std::to_string(workers) + " workers");
            const fs::path dir = setting().root / c.tag;
            build_tree(dir, c);
            write_with_time(dir / "DST" / "B.TXT", "old data", setting().old_time);

            std::string console;
            EXPECT_EQ(run_with_faults(c, false, dir, &console, nullptr, workers), c.status);
            EXPECT_EQ(console, expected_console(c.console, program_path(dir), false));
            EXPECT_EQ(read_file(dir / "DST" / "B.TXT"), "old data");
            EXPECT_TRUE(fs::last_write_time(dir / "DST" / "B.TXT") == setting().old_time);
            expect_no_temporaries(dir / "DST");
            remove_tree(dir);
        }
    }
}

// A close that fails as the copy takes its name, and an unlink that fails
// as the name is taken away again: the failure is said all the same.
TEST(FaultName, AnUnlinkThatFailsIsNoSuccess) {
    const FaultCase c = {
        "UnlinkFails",
        {{CALL_CLOSE, "DST\\B.TXT", 1, RT_IO_ERROR}, {CALL_UNLINK, "", 1, RT_ACCESS, 5}},
        "",
        false,
        {copied("A.TXT"), named("B.TXT"), progress(), problem(ST_WRITE_FAILED, "SRC\\B.TXT"),
         numbered("B.TXT"), copied("C.TXT")},
        2,
        {}};
    const fs::path dir = setting().root / c.tag;
    build_tree(dir, c);
    std::string console;
    EXPECT_EQ(run_with_faults(c, false, dir, &console), c.status);
    EXPECT_EQ(console, expected_console(c.console, program_path(dir), false));
    EXPECT_EQ(read_file(dir / "DST" / "C.TXT"), read_file(dir / "SRC" / "C.TXT"));
    remove_tree(dir);
}

// /V puts each copy on the medium before it takes its name, and each
// destination directory once, after the last name taken in it.
TEST(FaultVerify, FlushesEachCopyBeforeItsNameAndEachDirectoryAfterItsNames) {
    const FaultCase c = {"VerifyFlushOrder", {}, "/V /S", false, {}, 0, {}};
    for (const int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        const fs::path dir = setting().root / c.tag;
        build_tree(dir, c);
        std::string console;
        EXPECT_EQ(run_with_faults(c, false, dir, &console, start_call_log, workers), 0);
        const std::vector<std::string> log = take_call_log();
        const auto at = [&log](const std::string& what, const char* path) {
            std::vector<std::size_t> found;
            const std::string tail = std::string("DST\\") + path;
            for (std::size_t i = 0; i < log.size(); ++i) {
                std::string entry = log[i];
                std::replace(entry.begin(), entry.end(), '/', '\\');
                if (entry.rfind(what + " ", 0) == 0 && entry.size() >= tail.size() &&
                    entry.compare(entry.size() - tail.size(), tail.size(), tail) == 0 &&
                    entry[entry.size() - tail.size() - 1] == '\\')
                    found.push_back(i);
            }
            return found;
        };
        std::string shown;
        for (const std::string& entry : log)
            shown += entry + "\n";
        for (const char* file : {"A.TXT", "B.TXT", "C.TXT", "SUB\\D.TXT"}) {
            SCOPED_TRACE(file);
            const std::vector<std::size_t> flushed = at("flush", file);
            const std::vector<std::size_t> named_at = at("name", file);
            ASSERT_EQ(flushed.size(), 1u) << shown;
            ASSERT_FALSE(named_at.empty()) << shown;
            EXPECT_LT(flushed.front(), named_at.front()) << shown;
            const std::string directory = std::strchr(file, '\\') != nullptr ? "DST\\SUB" : "DST";
            std::vector<std::size_t> directory_flushed;
            const std::string tail = "\\" + directory;
            for (std::size_t i = 0; i < log.size(); ++i) {
                std::string entry = log[i];
                std::replace(entry.begin(), entry.end(), '/', '\\');
                if (entry.rfind("flush directory ", 0) == 0 && entry.size() >= tail.size() &&
                    entry.compare(entry.size() - tail.size(), tail.size(), tail) == 0)
                    directory_flushed.push_back(i);
            }
            ASSERT_EQ(directory_flushed.size(), 1u) << shown;
            EXPECT_GT(directory_flushed.front(), named_at.back()) << shown;
        }
        remove_tree(dir);
    }
}

// A file of several chunks cut short: the new copy is dropped, said with its
// path, and the run ends. The older copy there before stays, bytes and time;
// the files finished before the stop keep the source's time.
std::uint32_t small_chunks_probe() {
    return 40000;  // 20000-byte chunks
}

TEST(FaultStop, AFileCutShortIsDroppedAndSaidItsOlderCopyStays) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english);
        // The stop comes with BIG.DAT's second chunk.
        const FaultCase c = {"StopInTheMiddle",
                             {{CALL_WRITE, "DST\\BIG.DAT", 2, FAULT_STOP_REQUEST}},
                             "",
                             false,
                             {},
                             2,
                             {}};
        const fs::path dir = setting().root / c.tag;
        build_tree(dir, c);
        fs::remove(dir / "SRC" / "C.TXT");
        write_with_time(dir / "SRC" / "BIG.DAT", std::string(50000, 'b'), setting().source_time);
        write_with_time(dir / "DST" / "BIG.DAT", "old data", setting().old_time);
        std::uint32_t (*const saved_probe)() = system_calls.work_space;
        system_calls.work_space = small_chunks_probe;

        std::string console;
        EXPECT_EQ(run_with_faults(c, english, dir, &console), 2);
        system_calls.work_space = saved_probe;
        EXPECT_TRUE(stop_requested());
        forget_stop_request();

        const std::vector<Line> lines = {copied("A.TXT"),  copied("B.TXT"),
                                         named("BIG.DAT"), step("40.0"),
                                         step("80.0"),     problem(ST_INTERRUPTED, "DST\\BIG.DAT")};
        EXPECT_EQ(console, expected_console(lines, program_path(dir), english));
        EXPECT_EQ(read_file(dir / "DST" / "BIG.DAT"), "old data");
        EXPECT_TRUE(fs::last_write_time(dir / "DST" / "BIG.DAT") == setting().old_time);
        expect_no_temporaries(dir / "DST");
        for (const char* name : {"A.TXT", "B.TXT"}) {
            ASSERT_TRUE(fs::exists(dir / "DST" / name)) << name;
            EXPECT_EQ(read_file(dir / "DST" / name), read_file(dir / "SRC" / name));
            EXPECT_TRUE(fs::last_write_time(dir / "DST" / name) ==
                        even_second_below(setting().source_time));
        }
        remove_tree(dir);
    }
}

// What a tree holds at one path: bytes, time and whether it may be written.
struct FileState {
    std::string bytes;
    fs::file_time_type time;
    bool writable;
};

FileState state_of(const fs::path& path) {
    const fs::perms perms = fs::status(path).permissions();
    return {read_file(path), fs::last_write_time(path),
            (perms & fs::perms::owner_write) != fs::perms::none};
}

void expect_state(const fs::path& path, const FileState& want) {
    const FileState have = state_of(path);
    EXPECT_EQ(have.bytes, want.bytes) << path;
    EXPECT_TRUE(have.time == want.time) << path << ": its time changed";
    EXPECT_EQ(have.writable, want.writable) << path;
}

// Runs `c` with `arm` set up and checks its console and status; the caller
// checks the tree.
void run_and_expect(const FaultCase& c, const fs::path& dir, void (*arm)() = nullptr) {
    std::string console;
    EXPECT_EQ(run_with_faults(c, false, dir, &console, arm), c.status);
    EXPECT_EQ(console, expected_console(c.console, program_path(dir), false));
}

// Too little working space is found before anything is done to an existing
// destination: its bytes, its time and, under /R, its read-only attribute
// stay.
TEST(FaultStarved, LeavesAnExistingDestinationAsItWas) {
    const FaultCase c = {
        "StarvedOverExisting",
        {},
        "/R",
        true,
        {named("A.TXT"), problem(ST_LACK_OF_MEMORY, "SRC\\A.TXT"), numbered("A.TXT"),
         named("B.TXT"), problem(ST_LACK_OF_MEMORY, "SRC\\B.TXT"), numbered("B.TXT"),
         named("C.TXT"), problem(ST_LACK_OF_MEMORY, "SRC\\C.TXT"), numbered("C.TXT")},
        2,
        {}};
    const fs::path dir = setting().root / c.tag;
    build_tree(dir, c);
    write_with_time(dir / "DST" / "A.TXT", "old data", setting().old_time);
    write_with_time(dir / "DST" / "B.TXT", "old read-only data", setting().old_time);
    fs::permissions(dir / "DST" / "B.TXT",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const FileState a = state_of(dir / "DST" / "A.TXT");
    const FileState b = state_of(dir / "DST" / "B.TXT");

    run_and_expect(c, dir);

    expect_state(dir / "DST" / "A.TXT", a);
    expect_state(dir / "DST" / "B.TXT", b);
    EXPECT_FALSE(fs::exists(dir / "DST" / "C.TXT"));
    fs::permissions(dir / "DST" / "B.TXT", fs::perms::owner_write, fs::perm_options::add);
    remove_tree(dir);
}

const char OTHER_PROGRAMS_BYTES[] = "written by another program";

// Another program makes DST\B.TXT at the worst moment: just before /Z's
// copy creates it.
void another_program_writes_b(const char* path) {
    std::string name = path;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, "B.TXT") != 0)
        return;
#ifndef _WIN32
    for (char& ch : name) {
        if (ch == '\\')
            ch = '/';
    }
#endif
    write_file(name, OTHER_PROGRAMS_BYTES);
}

void arm_another_program() {
    before_create_hook = another_program_writes_b;
}

// /Z names the copy or leaves the name alone in one step: a file that
// appears after the copy began, just before it takes the name, is kept,
// said with its own path, and no failure; the copy is dropped.
TEST(FaultNoOverwrite, KeepsAFileThatAppearsJustBeforeTheCopy) {
    const FaultCase c = {"NoOverwriteRace",
                         {},
                         "/Z",
                         false,
                         {copied("A.TXT"), named("B.TXT"), progress(),
                          problem(RT_EXISTS, "DST\\B.TXT"), numbered("B.TXT"), copied("C.TXT")},
                         0,
                         {}};
    const fs::path dir = setting().root / c.tag;
    build_tree(dir, c);

    run_and_expect(c, dir, arm_another_program);

    EXPECT_EQ(read_file(dir / "DST" / "B.TXT"), OTHER_PROGRAMS_BYTES);
    EXPECT_EQ(read_file(dir / "DST" / "A.TXT"), read_file(dir / "SRC" / "A.TXT"));
    EXPECT_EQ(read_file(dir / "DST" / "C.TXT"), read_file(dir / "SRC" / "C.TXT"));
    expect_no_temporaries(dir / "DST");
    remove_tree(dir);
}

// The same file made read-only, as another program may leave it.
void another_program_writes_b_read_only(const char* path) {
    another_program_writes_b(path);
    std::string name = path;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, "B.TXT") != 0)
        return;
#ifndef _WIN32
    for (char& ch : name) {
        if (ch == '\\')
            ch = '/';
    }
#endif
    fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

void arm_another_program_read_only() {
    before_create_hook = another_program_writes_b_read_only;
}

// In a directory the run made, a file that another program makes there
// while a copy is written is judged when the copy takes the name, as any
// file there: replaced without /Z, and a read-only one refused without /R,
// kept as it was.
TEST(FaultNoOverwrite, AFileThatAppearsInANewDirectoryIsJudgedAtTheName) {
    struct Row {
        FaultCase c;
        void (*arm)();
        bool copy_wins;
    };
    const std::vector<Row> rows = {
        {{"AppearsReplaced",
          {},
          "",
          false,
          {copied("A.TXT"), copied("B.TXT"), copied("C.TXT")},
          0,
          {}},
         arm_another_program,
         true},
        {{"AppearsReadOnly",
          {},
          "",
          false,
          {copied("A.TXT"), named("B.TXT"), progress(), problem(RT_ACCESS, "SRC\\B.TXT"),
           numbered("B.TXT"), copied("C.TXT")},
          2,
          {}},
         arm_another_program_read_only,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.c.tag);
        const fs::path dir = setting().root / row.c.tag;
        build_tree(dir, row.c);
        run_and_expect(row.c, dir, row.arm);
        EXPECT_EQ(read_file(dir / "DST" / "B.TXT"),
                  row.copy_wins ? read_file(dir / "SRC" / "B.TXT") : OTHER_PROGRAMS_BYTES);
        expect_no_temporaries(dir / "DST");
        if (fs::exists(dir / "DST" / "B.TXT"))
            fs::permissions(dir / "DST" / "B.TXT", fs::perms::owner_write, fs::perm_options::add);
        remove_tree(dir);
    }
}

void arm_short_reads() {
    inject_short_reads(1000);
}

// A file system that hands out 1,000 bytes a read (network, FUSE): the copy
// and the compare read on and see the same whole file, one chunk of it.
TEST(FaultShortReads, CopyAndCompareReadTheWholeFile) {
    std::string big(50000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    const FaultCase copy = {"ShortReads",
                            {},
                            "",
                            false,
                            {copied("A.TXT"), copied("B.TXT"), copied("BIG.DAT"), copied("C.TXT")},
                            0,
                            {}};
    const fs::path dir = setting().root / copy.tag;
    build_tree(dir, copy);
    write_with_time(dir / "SRC" / "BIG.DAT", big, setting().source_time);

    run_and_expect(copy, dir, arm_short_reads);
    EXPECT_EQ(read_file(dir / "DST" / "BIG.DAT"), big);
    EXPECT_TRUE(fs::last_write_time(dir / "DST" / "BIG.DAT") ==
                even_second_below(setting().source_time));

    const FaultCase compare = {
        "ShortReads", {}, "/C", false, {compared(), compared(), compared(), compared()}, 0, {}};
    run_and_expect(compare, dir, arm_short_reads);
    remove_tree(dir);
}

}  // namespace
