// The whole program with one platform call made to fail: each case runs
// run_program with a fault injected, then checks every byte it printed, the
// status it returned and every file left in its tree. A
// failure must be said once, with the right text and path, and must touch
// no file but the one it concerns: the other files are copied, the sources
// stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fault_run.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/process.h"
#include "platform/volume.h"
#include "test_support.h"

namespace {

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

}  // namespace
