// Win32 file times: the last-write time set and read back, and its FAT
// form.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/pending_file.h"
#include "platform/times.h"
#include "test_support.h"

namespace {

using Times = TempDirTest;

TEST_F(Times, RoundTripThroughTheLastWriteTime) {
    write_file(dir / "a", "a");
    // An even second, because a FAT time counts in steps of two seconds: 58 comes back exactly,
    // where 59 would not.
    const FatTime stamp = fat(2021, 6, 15, 13, 45, 58);
    PendingFile pending;
    ASSERT_EQ(pending_create(path("a").c_str(), nullptr, &pending), 0);
    // The time is set through the open handle before the file is placed, so the check by path
    // below also shows that placing it under its final name keeps the time.
    EXPECT_TRUE(file_set_time(pending.file, stamp));
    EXPECT_EQ(pending_place(&pending, path("a").c_str(), PLACE_REPLACE), 0);
    pending_drop(&pending);
    EXPECT_TRUE(same_time(write_time_of(path("a")), from_local(2021, 6, 15, 13, 45, 58)));
    // Set by its path as well, the link or file there itself.
    EXPECT_TRUE(path_set_time(path("a").c_str(), fat(2022, 2, 2, 2, 2, 2)));
    EXPECT_TRUE(same_time(write_time_of(path("a")), from_local(2022, 2, 2, 2, 2, 2)));
    // Back to the first stamp, since the values read below are compared with it and not with the
    // 2022 one.
    EXPECT_TRUE(path_set_time(path("a").c_str(), stamp));

    FileHandle file = NO_FILE;

    // time_of goes by the path; the handle is only held open around it.
    ASSERT_EQ(file_open_read(path("a").c_str(), &file, nullptr), 0);
    FatTime read_back = {};
    EXPECT_TRUE(time_of(path("a"), &read_back));
    EXPECT_EQ(read_back.date, stamp.date);
    EXPECT_EQ(read_back.time, stamp.time);
    EXPECT_EQ(file_close(file), 0);
}

TEST_F(Times, FatFormRoundsDownAndKeepsToItsYears) {
    const struct {
        FILETIME write;
        bool readable;
        FatTime expected;
    } cases[] = {
        {from_local(1980, 1, 1, 0, 0, 0), true, fat(1980, 1, 1, 0, 0, 0)},
        {from_local(2021, 6, 15, 13, 45, 59, 700), true, fat(2021, 6, 15, 13, 45, 58)},
        {from_local(2107, 12, 31, 23, 59, 59, 999), true, fat(2107, 12, 31, 23, 59, 58)},
        {from_local(1979, 12, 31, 23, 59, 58), false, {}},
        {from_local(2108, 1, 1, 0, 0, 0), false, {}},
        {from_local(2110, 6, 1, 12, 0, 0), false, {}},
    };
    write_file(dir / "a", "a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.date);
        set_write_time(path("a"), c.write);
        FileHandle file = NO_FILE;
        ASSERT_EQ(file_open_read(path("a").c_str(), &file, nullptr), 0);
        FatTime got = {};
        EXPECT_EQ(time_of(path("a"), &got), c.readable);
        // For a refused time only the false result is checked, not what is left in got.
        if (c.readable) {
            EXPECT_EQ(got.date, c.expected.date);
            EXPECT_EQ(got.time, c.expected.time);
        }
        EXPECT_EQ(file_close(file), 0);
    }
}

}  // namespace
