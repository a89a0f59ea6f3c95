// Win32 errors as the program's numbers: the runtime table, and what real
// calls answer for missing paths, existing directories and sources that
// are not disk files.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "test_support.h"

// The runtime error table of the Win32 layer.
int runtime_error_from_win32(unsigned long error, bool creating);

namespace {

TEST(ErrorMapping, Win32NumbersByTheRuntimeTable) {
    const struct {
        int runtime;
        std::vector<unsigned long> win32;
    } rows[] = {
        {RT_NOT_FOUND, {2, 3, 18, 53, 63, 64, 67, 123}},
        {RT_TOO_MANY_OPEN, {4, 113}},
        {RT_ACCESS, {5, 12, 15, 16, 32, 33, 65, 145, 158, 167}},
        {RT_INVALID_DRIVE, {50, 55, 66}},
        {RT_TABLE_FULL, {35, 36, 68, 84}},
        {RT_NO_SPACE, {62, 82, 112}},
        {RT_READ_ONLY_FS, {19}},
        {RT_EXISTS, {52, 80, 85, 183}},
        // Errors the runtime has no number for, by their meaning: a path
        // too long, a file mapped by another process, a full disk or quota,
        // a drive without its medium.
        {ST_PATH_TOO_LONG, {206}},
        {RT_ACCESS, {1224}},
        {RT_NO_SPACE, {39, 1295}},
        {RT_INVALID_DRIVE, {21}},
        {RT_FILE_TOO_LARGE, {223}},
        // A device that fails: an I/O error, said by the side it met.
        {RT_IO_ERROR, {23, 25, 27, 29, 30, 31, 1117}},
        // Outside the table: the runtime's catch-all.
        {RT_OTHER, {0, 1, 6, 8, 87, 1392}},
    };
    for (const auto& row : rows) {
        for (const unsigned long win32 : row.win32) {
            SCOPED_TRACE(win32);
            EXPECT_EQ(runtime_error_from_win32(win32, false), row.runtime);
            EXPECT_EQ(runtime_error_from_win32(win32, true), row.runtime);
        }
    }
    // A failed open is a missing file, unless the open was creating it.
    EXPECT_EQ(runtime_error_from_win32(ERROR_OPEN_FAILED, false), RT_NOT_FOUND);
    EXPECT_EQ(runtime_error_from_win32(ERROR_OPEN_FAILED, true), RT_EXISTS);
}

using RealErrors = TempDirTest;

TEST_F(RealErrors, MissingFileOrDirectoryOnThePathIsNotFound) {
    FileHandle file = NO_FILE;
    EXPECT_EQ(file_open_read(path("absent").c_str(), &file, nullptr), RT_NOT_FOUND);
    EXPECT_EQ(file_open_read((path("no_dir") + "\\a").c_str(), &file, nullptr), RT_NOT_FOUND);
    PendingFile pending;
    EXPECT_EQ(pending_create((path("no_dir") + "\\a").c_str(), nullptr, &pending), RT_NOT_FOUND);
    EXPECT_EQ(pending.file, NO_FILE);
    EXPECT_EQ(dir_create((path("no_dir") + "\\sub").c_str()), RT_NOT_FOUND);
    EXPECT_EQ(file, NO_FILE);
    std::uint32_t attributes = 0;
    EXPECT_FALSE(path_attributes(path("absent").c_str(), &attributes));
}

TEST_F(RealErrors, DirectoryCreatedOnceThenExists) {
    EXPECT_EQ(dir_create(path("sub").c_str()), 0);
    std::uint32_t attributes = 0;
    ASSERT_TRUE(path_attributes(path("sub").c_str(), &attributes));
    EXPECT_NE(attributes & ATTR_DIRECTORY, 0u);
    EXPECT_EQ(dir_create(path("sub").c_str()), RT_EXISTS);
    // Nor does a copy take a directory's name.
    FinalName found;
    EXPECT_EQ(final_name_check(path("sub").c_str(), nullptr, true, &found), 0);
    EXPECT_TRUE(found.exists);
    EXPECT_FALSE(found.regular);
    PendingFile pending;
    ASSERT_EQ(pending_create(path("sub").c_str(), nullptr, &pending), 0);
    EXPECT_EQ(pending_place(&pending, path("sub").c_str(), PLACE_REPLACE), RT_ACCESS);
    pending_drop(&pending);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A source must never block the walk: only disk files are opened.
TEST_F(RealErrors, SourcesThatAreNotDiskFilesAreRefused) {
    fs::create_directory(dir / "sub");
    const char* pipe_name = "\\\\.\\pipe\\mirvel-source-test";
    HANDLE pipe = CreateNamedPipeA(pipe_name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0,
                                   nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const std::string sources[] = {"\\\\.\\NUL", path("sub"), pipe_name};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        FileHandle file = NO_FILE;
        EXPECT_EQ(file_open_read(source.c_str(), &file, nullptr), RT_ACCESS);
        EXPECT_EQ(file, NO_FILE);
    }
    CloseHandle(pipe);
}

}  // namespace
