// The older copy under a copy that fails: /V's copy that reads back different,
// a name not taken, an unlink that fails, a copy cut short by a stop, too
// little working space; and /V's flushes before each name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fault_run.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/process.h"
#include "platform/system_calls.h"
#include "test_support.h"

namespace {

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
        expect_only_named_files(dir / "DST");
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
            expect_only_named_files(dir / "DST");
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
        expect_only_named_files(dir / "DST");
        for (const char* name : {"A.TXT", "B.TXT"}) {
            ASSERT_TRUE(fs::exists(dir / "DST" / name)) << name;
            EXPECT_EQ(read_file(dir / "DST" / name), read_file(dir / "SRC" / name));
            EXPECT_TRUE(fs::last_write_time(dir / "DST" / name) ==
                        even_second_below(setting().source_time));
        }
        remove_tree(dir);
    }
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

}  // namespace
