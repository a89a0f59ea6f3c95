// What the platform layer does the same way on every host.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace {

using Files = TempDirTest;

TEST_F(Files, ReadFillsTheBufferUntilTheEndAndSeekMeasures) {
    const std::string bytes(10000, 'r');
    write_file(dir / "a", bytes);
    FileHandle file = NO_FILE;
    ASSERT_EQ(file_open_read(path("a").c_str(), &file), 0);
    EXPECT_EQ(file_length(file), 10000);
    EXPECT_EQ(file_seek(file, 0, SEEK_FROM_END), 10000);
    EXPECT_EQ(file_seek(file, 0, SEEK_FROM_START), 0);
    std::vector<char> buffer(8192);
    const std::uint32_t expected[] = {8192, 1808, 0};
    for (const std::uint32_t want : expected) {
        std::uint32_t got = 1;
        EXPECT_EQ(file_read(file, buffer.data(), 8192, &got), 0);
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(file_seek(file, -8, SEEK_FROM_CURRENT), 9992);
    EXPECT_EQ(file_close(file), 0);
}

TEST_F(Files, SameFileByTwoPathsAndByHardLink) {
    write_file(dir / "a", "a");
    write_file(dir / "b", "a");
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "a", dir / "link");
    FileHandle file = NO_FILE;
    ASSERT_EQ(file_open_read(path("a").c_str(), &file), 0);
    EXPECT_TRUE(file_is_same(file, path("a").c_str()));
    EXPECT_TRUE(file_is_same(file, path("sub\\..\\a").c_str()));
    EXPECT_TRUE(file_is_same(file, path("link").c_str()));
    EXPECT_FALSE(file_is_same(file, path("b").c_str()));
    EXPECT_FALSE(file_is_same(file, path("absent").c_str()));
    EXPECT_EQ(file_close(file), 0);
}

// A compare holds two files open at once: each keeps its own length, and
// closing one leaves the other's intact.
TEST_F(Files, TwoOpenFilesKeepTheirOwnLengths) {
    write_file(dir / "a", std::string(300, 'a'));
    write_file(dir / "b", std::string(70, 'b'));
    FileHandle first = NO_FILE;
    FileHandle second = NO_FILE;
    ASSERT_EQ(file_open_read(path("a").c_str(), &first), 0);
    ASSERT_EQ(file_open_read(path("b").c_str(), &second), 0);
    EXPECT_EQ(file_length(first), 300);
    EXPECT_EQ(file_length(second), 70);
    EXPECT_EQ(file_close(first), 0);
    write_file(dir / "c", std::string(5, 'c'));
    ASSERT_EQ(file_open_read(path("c").c_str(), &first), 0);
    EXPECT_EQ(file_length(first), 5);
    EXPECT_EQ(file_length(second), 70);
    EXPECT_EQ(file_close(first), 0);
    EXPECT_EQ(file_close(second), 0);
}

std::uint32_t pinned_probe() {
    return 4199;
}

TEST(WorkSpace, ProbeCanBeReplaced) {
    std::uint32_t (*const saved)() = work_space_probe;
    work_space_probe = pinned_probe;
    EXPECT_EQ(work_space_free(), 4199u);
    work_space_probe = saved;
}

}  // namespace
