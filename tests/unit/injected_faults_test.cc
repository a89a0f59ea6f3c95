// The fault layer in front of each host's table of system calls: a call made
// to fail answers the error it was given, and the system is left as it was.
// One table for both hosts, as the fault layer is one.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/times.h"
#include "test_support.h"

namespace {

using InjectedFaults = TempDirTest;

struct FaultRow {
    const char* what;
    PlatformCall call;
    int error;
    // Makes the call that fails, in the test's directory, and checks what it
    // answered and what it left; whatever it opened it closes or drops.
    void (*act)(const InjectedFaults& test, int error);
};

// A search that fails, as it starts or as its listing is read: it answers
// the error and holds nothing open.
void expect_search_fails(const InjectedFaults& test, int error) {
    DirSearch search = {};
    DirEntry entry;
    int answered = 0;
    EXPECT_FALSE(
        search_first(test.spec("*.*").c_str(), DIRECTORY_PASS_MASK, &search, &entry, &answered));
    EXPECT_EQ(answered, error);
    EXPECT_EQ(search.state, nullptr);
}

const FaultRow FAULT_ROWS[] = {
    {"an open for reading", CALL_OPEN_READ, RT_TABLE_FULL,
     [](const InjectedFaults& test, int error) {
         FileHandle file = NO_FILE;
         EXPECT_EQ(file_open_read(test.path("a").c_str(), &file, nullptr), error);
         EXPECT_EQ(file, NO_FILE);
     }},
    {"a copy over a file, as it is made", CALL_OPEN_WRITE, RT_READ_ONLY_FS,
     [](const InjectedFaults& test, int error) {
         EXPECT_EQ(place_copy(test.path("a"), PLACE_REPLACE, "new"), error);
     }},
    {"a new copy, as it is made", CALL_OPEN_WRITE, RT_NO_SPACE,
     [](const InjectedFaults& test, int error) {
         PendingFile pending;
         EXPECT_EQ(pending_create(test.path("new").c_str(), nullptr, &pending), error);
         EXPECT_EQ(pending.file, NO_FILE);
     }},
    {"a directory made", CALL_MKDIR, RT_NO_SPACE,
     [](const InjectedFaults& test, int error) {
         EXPECT_EQ(dir_create(test.path("d").c_str()), error);
     }},
    {"attributes set", CALL_SET_ATTRIBUTES, RT_ACCESS,
     [](const InjectedFaults& test, int) {
         EXPECT_FALSE(path_set_attributes(test.path("a").c_str(), ATTR_READONLY));
     }},
    {"a search", CALL_SEARCH, RT_OTHER, expect_search_fails},
    {"a write into a copy", CALL_WRITE, RT_NO_SPACE,
     [](const InjectedFaults& test, int error) {
         PendingFile pending;
         ASSERT_EQ(pending_create(test.path("b").c_str(), nullptr, &pending), 0);
         std::uint32_t count = 9;
         EXPECT_EQ(file_write(pending.file, "new", 3, &count), error);
         EXPECT_EQ(count, 0u);
         pending_drop(&pending);
     }},
    {"a copy's time set", CALL_SET_TIME, RT_ACCESS,
     [](const InjectedFaults& test, int) {
         // The copy keeps the time it was made at, not the one asked for.
         PendingFile pending;
         ASSERT_EQ(pending_create(test.path("b").c_str(), nullptr, &pending), 0);
         const FatTime asked = fat(2001, 1, 1, 0, 0, 0);
         EXPECT_FALSE(file_set_time(pending.file, asked));
         ASSERT_EQ(pending_place(&pending, test.path("b").c_str(), PLACE_NEW), 0);
         FatTime kept;
         ASSERT_TRUE(time_of(test.path("b"), &kept));
         EXPECT_FALSE(kept.date == asked.date && kept.time == asked.time);
         fs::remove(test.dir / "b");
     }},
    {"a file's time read", CALL_GET_TIME, RT_ACCESS,
     [](const InjectedFaults& test, int) {
         FatTime time;
         EXPECT_FALSE(time_of(test.path("a"), &time));
     }},
    {"a copy over a file, as it takes its name", CALL_NAME, RT_IO_ERROR,
     [](const InjectedFaults& test, int error) {
         EXPECT_EQ(place_copy(test.path("a"), PLACE_REPLACE_CLEARED, "new"), error);
     }},
    {"a new copy, as it takes its name", CALL_NAME, RT_EXISTS,
     [](const InjectedFaults& test, int error) {
         EXPECT_EQ(place_copy(test.path("new"), PLACE_NEW, "new"), error);
     }},
    {"a file removed", CALL_UNLINK, RT_ACCESS,
     [](const InjectedFaults& test, int error) {
         EXPECT_EQ(file_remove(test.path("a").c_str()), error);
     }},
    {"a listing cut short", CALL_LIST, RT_IO_ERROR, expect_search_fails},
    {"a directory flushed", CALL_FLUSH_DIRECTORY, RT_IO_ERROR,
     [](const InjectedFaults& test, int error) {
         EXPECT_EQ(dir_flush(program_path(test.dir).c_str()), error);
     }},
    {"a read", CALL_READ, RT_OTHER,
     [](const InjectedFaults& test, int error) {
         FileHandle file = NO_FILE;
         ASSERT_EQ(file_open_read(test.path("a").c_str(), &file, nullptr), 0);
         char buffer[8];
         std::uint32_t count = 9;
         EXPECT_EQ(file_read(file, buffer, sizeof buffer, &count), error);
         EXPECT_EQ(count, 0u);
         EXPECT_EQ(file_close(file), 0);
     }},
};

TEST_F(InjectedFaults, FailWithTheirErrorWithoutTouchingTheSystem) {
    for (const FaultRow& row : FAULT_ROWS) {
        SCOPED_TRACE(row.what);
        write_file(dir / "a", "old");
        inject_fault(row.call, 1, row.error);
        row.act(*this, row.error);
        clear_faults();
        // The file there keeps its bytes and its attributes, and nothing
        // else is left in the directory: no copy, no temporary, no directory.
        EXPECT_EQ(read_file(dir / "a"), "old");
        std::uint32_t attributes = 0;
        ASSERT_TRUE(path_attributes(path("a").c_str(), &attributes));
        EXPECT_EQ(attributes & ATTR_READONLY, 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
}

}  // namespace
