// Linux file times: the modification time set and read back, its FAT form,
// local times by the zone's rules and the hour the clocks go back.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/pending_file.h"
#include "platform/times.h"
#include "test_support.h"

namespace {

// An existing file open for writing, to set its time through.
FileHandle open_for_writing(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    return fd;
}

using Times = TempDirTest;

// Both times are given: drivers that are asked to leave the access time as
// it is may drop the whole change. The access time becomes the present.
TEST_F(Times, RoundTripSetsTheModificationTimeAndTheAccessTimeToNow) {
    write_file(dir / "a", "x");
    const std::time_t old_access = local_time(1999, 1, 2, 3, 4, 5);
    const timespec times[2] = {{old_access, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
    const FileHandle file = open_for_writing(dir / "a");
    ASSERT_NE(file, NO_FILE);
    const FatTime stamp = fat(2021, 6, 15, 13, 45, 22);
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(file_set_time(file, stamp));
    // time() reads a coarser clock than the one the file is stamped from,
    // which may be into the next second already.
    const std::time_t after = std::time(nullptr) + 1;
    FatTime back = {0, 0};
    ASSERT_TRUE(time_of(path("a"), &back));
    (void)file_close(file);  // only read, or its test is done
    EXPECT_EQ(back.date, stamp.date);
    EXPECT_EQ(back.time, stamp.time);
    EXPECT_EQ(mtime_of(dir / "a"), local_time(2021, 6, 15, 13, 45, 22));
    struct stat status;
    ASSERT_EQ(stat((dir / "a").c_str(), &status), 0);
    EXPECT_GE(status.st_atim.tv_sec, before);
    EXPECT_LE(status.st_atim.tv_sec, after);
}

TEST_F(Times, FatFormRoundsDownAndKeepsToItsYears) {
    const struct {
        std::time_t mtime;
        long nanoseconds;
        bool readable;
        FatTime expected;
    } cases[] = {
        {local_time(2021, 6, 15, 13, 45, 23), 900000000, true, fat(2021, 6, 15, 13, 45, 22)},
        {local_time(1980, 1, 1, 0, 0, 0), 0, true, fat(1980, 1, 1, 0, 0, 0)},
        {local_time(2107, 12, 31, 23, 59, 59), 0, true, fat(2107, 12, 31, 23, 59, 58)},
        {local_time(1979, 12, 31, 23, 59, 59), 0, false, {0, 0}},
        {std::time_t{86400} * 10, 0, false, {0, 0}},
        {local_time(2108, 1, 1, 0, 0, 0), 0, false, {0, 0}},
        {local_time(2110, 6, 1, 12, 0, 0), 0, false, {0, 0}},
    };
    write_file(dir / "a", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mtime);
        set_mtime(dir / "a", c.mtime, c.nanoseconds);
        FileHandle file = NO_FILE;
        ASSERT_EQ(file_open_read(path("a").c_str(), &file, nullptr), 0);
        FatTime time = {0, 0};
        EXPECT_EQ(time_of(path("a"), &time), c.readable);
        if (c.readable) {
            EXPECT_EQ(time.date, c.expected.date);
            EXPECT_EQ(time.time, c.expected.time);
        }
        (void)file_close(file);  // only read, or its test is done
    }
}

// Runs with the zone TZ names, then gives the process its own zone back.
struct ZoneTimes : TempDirTest {
    std::string saved;
    bool had_zone = false;
    void SetUp() override {
        TempDirTest::SetUp();
        const char* old = std::getenv("TZ");
        had_zone = old != nullptr;
        saved = old ? old : "";
    }
    static void use_zone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    void TearDown() override {
        if (had_zone)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        TempDirTest::TearDown();
    }
};

// Local times either side of the zone's changes land on the right instant,
// and read back as they were set.
TEST_F(ZoneTimes, LocalTimeFollowsTheZoneRules) {
    const struct {
        const char* zone;
        FatTime stamp;
        std::time_t instant;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", fat(2021, 1, 15, 12, 0, 0), utc_time(2021, 1, 15, 11, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", fat(2021, 7, 15, 12, 0, 0), utc_time(2021, 7, 15, 10, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", fat(2021, 3, 28, 1, 59, 58),
         utc_time(2021, 3, 28, 0, 59, 58)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", fat(2021, 3, 28, 3, 0, 0), utc_time(2021, 3, 28, 1, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", fat(2021, 10, 31, 1, 59, 58),
         utc_time(2021, 10, 30, 23, 59, 58)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", fat(2021, 10, 31, 3, 0, 0), utc_time(2021, 10, 31, 2, 0, 0)},
        {"EST5EDT,M3.2.0,M11.1.0", fat(2021, 12, 31, 23, 0, 0), utc_time(2022, 1, 1, 4, 0, 0)},
        {"<+0530>-5:30", fat(2021, 6, 1, 3, 0, 0), utc_time(2021, 5, 31, 21, 30, 0)},
    };
    write_file(dir / "a", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.instant));
        use_zone(c.zone);
        const FileHandle file = open_for_writing(dir / "a");
        ASSERT_NE(file, NO_FILE);
        EXPECT_TRUE(file_set_time(file, c.stamp));
        FatTime back = {0, 0};
        EXPECT_TRUE(time_of(path("a"), &back));
        (void)file_close(file);  // only read, or its test is done
        EXPECT_EQ(mtime_of(dir / "a"), c.instant);
        EXPECT_EQ(back.date, c.stamp.date);
        EXPECT_EQ(back.time, c.stamp.time);
    }
}

// 02:30 came twice the night the clocks went back: a time read from a file
// goes back to that file's own instant, the first or the second.
TEST_F(ZoneTimes, TheRepeatedHourKeepsTheInstantItWasReadAt) {
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const struct {
        std::time_t instant;
        int local_hour;
    } cases[] = {
        {utc_time(2021, 10, 30, 23, 59, 58), 1},
        {utc_time(2021, 10, 31, 0, 30, 6), 2},  // summer time
        {utc_time(2021, 10, 31, 1, 30, 6), 2},  // winter time
        {utc_time(2021, 10, 31, 2, 0, 0), 3},
    };
    write_file(dir / "source", "x");
    write_file(dir / "copy", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instant);
        set_mtime(dir / "source", c.instant);
        FileHandle source = NO_FILE;
        FileFacts facts;
        ASSERT_EQ(file_open_read(path("source").c_str(), &source, &facts), 0);
        (void)file_close(source);  // only read, or its test is done
        EXPECT_TRUE(facts.time_known);
        EXPECT_EQ(facts.time.time >> 11, c.local_hour);

        const FileHandle copy = open_for_writing(dir / "copy");
        ASSERT_NE(copy, NO_FILE);
        EXPECT_TRUE(file_set_time(copy, facts.time));
        (void)file_close(copy);  // only read, or its test is done
        EXPECT_EQ(mtime_of(dir / "copy"), c.instant);
    }
}

TEST_F(Times, ImpossibleFatFieldsAreNotSet) {
    write_file(dir / "a", "x");
    set_mtime(dir / "a", local_time(2010, 1, 1, 0, 0, 0));
    const FileHandle file = open_for_writing(dir / "a");
    ASSERT_NE(file, NO_FILE);
    EXPECT_FALSE(file_set_time(file, fat(2000, 0, 1, 0, 0, 0)));
    EXPECT_FALSE(file_set_time(file, fat(2000, 13, 1, 0, 0, 0)));
    EXPECT_FALSE(file_set_time(file, fat(2000, 1, 0, 0, 0, 0)));
    EXPECT_FALSE(file_set_time(file, fat(2000, 1, 1, 24, 0, 0)));
    (void)file_close(file);  // only read, or its test is done
}

}  // namespace
