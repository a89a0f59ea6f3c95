// Host errors as the program's numbers on Linux: the errno table, and what
// real calls answer for missing paths, names too long, full devices and the
// process's limits.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "test_support.h"

// The host error table of the POSIX layer.
int rt_error_from_errno(int host_error);

namespace {

TEST(ErrorMapping, HostErrorsByMeaning) {
    const struct {
        int host;
        int runtime;
    } cases[] = {
        {ENOENT, RT_NOT_FOUND},
        {ENOTDIR, RT_NOT_FOUND},
        {ELOOP, RT_NOT_FOUND},
        {ESTALE, RT_NOT_FOUND},
        {ENAMETOOLONG, ST_PATH_TOO_LONG},
        {EACCES, RT_ACCESS},
        {EPERM, RT_ACCESS},
        {EISDIR, RT_ACCESS},
        {ENXIO, RT_ACCESS},
        {ETXTBSY, RT_ACCESS},
        {EBUSY, RT_ACCESS},
        {EWOULDBLOCK, RT_ACCESS},
        {ENOTEMPTY, RT_ACCESS},
        {ENODEV, RT_INVALID_DRIVE},
        {ENOMEDIUM, RT_INVALID_DRIVE},
        {EOPNOTSUPP, RT_INVALID_DRIVE},
        {EROFS, RT_READ_ONLY_FS},
        {ENOSPC, RT_NO_SPACE},
        {EDQUOT, RT_NO_SPACE},
        {EFBIG, RT_FILE_TOO_LARGE},
        {EMFILE, RT_TOO_MANY_OPEN},
        {ENFILE, RT_TABLE_FULL},
        {EEXIST, RT_EXISTS},
        {EIO, RT_IO_ERROR},
        {EILSEQ, ST_NAME_REFUSED},
        {EINVAL, RT_OTHER},
        {0, RT_OTHER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.host));
        EXPECT_EQ(rt_error_from_errno(c.host), c.runtime);
    }
}

using RealErrors = TempDirTest;

TEST_F(RealErrors, MissingThingsOnThePathAreAllNotFound) {
    write_file(dir / "file", "x");
    ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
    const std::string paths[] = {
        path("absent"),
        path("no_dir") + "\\a",
        path("file") + "\\a",
        path("loop"),
    };
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        FileHandle file = NO_FILE;
        EXPECT_EQ(file_open_read(p.c_str(), &file, nullptr), RT_NOT_FOUND);
        EXPECT_EQ(place_copy(p + "\\x", PLACE_NEW), RT_NOT_FOUND);
    }
    EXPECT_EQ(dir_create((path("no_dir") + "\\sub").c_str()), RT_NOT_FOUND);
}

// A name past what the file system takes, or a path past what the system
// takes, is said as too long, not as missing.
TEST_F(RealErrors, NameLongerThanTheHostTakesIsPathTooLong) {
    std::string deep = path("d");
    while (deep.size() <= 4096)
        deep += "\\" + std::string(200, 'd');
    for (const std::string& p : {path(std::string(300, 'n').c_str()), deep}) {
        SCOPED_TRACE(p.substr(0, 80));
        FileHandle file = NO_FILE;
        std::uint32_t attributes = 0;
        EXPECT_EQ(file_open_read(p.c_str(), &file, nullptr), ST_PATH_TOO_LONG);
        // A copy is written in the directory that is to hold it, and is
        // refused there or, made, as it takes its name.
        EXPECT_EQ(place_copy(p + "\\x", PLACE_NEW), ST_PATH_TOO_LONG);
        if (p.size() < 4096) {
            EXPECT_EQ(place_copy(p, PLACE_NEW), ST_PATH_TOO_LONG);
            EXPECT_EQ(place_copy(p, PLACE_REPLACE), ST_PATH_TOO_LONG);
        }
        EXPECT_EQ(dir_create(p.c_str()), ST_PATH_TOO_LONG);
        EXPECT_FALSE(path_attributes(p.c_str(), &attributes));
        EXPECT_TRUE(path_too_long(p.c_str()));
        DirSearch search;
        DirEntry entry;
        int error = 0;
        EXPECT_FALSE(search_first((p + "\\*.*").c_str(), 0x37, &search, &entry, &error));
        EXPECT_EQ(error, ST_PATH_TOO_LONG);
    }
    EXPECT_FALSE(path_too_long(path("absent").c_str()));
}

TEST_F(RealErrors, ExistingDirectoryAndWriteTargetsThatCannotBe) {
    fs::create_directory(dir / "sub");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(dir_create(path("sub").c_str()), RT_EXISTS);
    EXPECT_EQ(place_copy(path("sub"), PLACE_NEW), RT_EXISTS);
    EXPECT_EQ(place_copy(path("sub"), PLACE_REPLACE), RT_ACCESS);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    // Said as no plain file without being opened: the open of a fifo with
    // no reader would wait for one.
    for (const char* name : {"sub", "fifo"}) {
        SCOPED_TRACE(name);
        FinalName found;
        EXPECT_EQ(final_name_check(path(name).c_str(), nullptr, false, &found), 0);
        EXPECT_TRUE(found.exists);
        EXPECT_FALSE(found.regular);
    }
    EXPECT_TRUE(path_is_special(path("fifo").c_str()));
    EXPECT_EQ(place_copy(path("fifo"), PLACE_NEW), RT_EXISTS);
    EXPECT_TRUE(path_is_special(path("fifo").c_str()));
}

// A copy never opens a device for writing; a write that meets a full one,
// given open, is a full disk.
TEST(RealErrorsOnDevices, FullDeviceIsDiskFull) {
    EXPECT_TRUE(path_is_special("\\dev\\full"));
    FinalName found;
    EXPECT_EQ(final_name_check("\\dev\\full", nullptr, false, &found), 0);
    EXPECT_FALSE(found.regular);
    const FileHandle file = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    std::uint32_t written = 1;
    EXPECT_EQ(file_write(file, "abc", 3, &written), RT_NO_SPACE);
    EXPECT_EQ(written, 0u);
    (void)file_close(file);  // only read, or its test is done
}

TEST_F(RealErrors, FileSizeLimitIsTooLargeNotASignal) {
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    PendingFile pending;
    ASSERT_EQ(pending_create(path("big").c_str(), nullptr, &pending), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string bytes(8192, 'b');
    std::uint32_t written = 0;
    const int error = file_write(pending.file, bytes.data(), 8192, &written);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(error, RT_FILE_TOO_LARGE);
    EXPECT_EQ(written, 4096u);
    EXPECT_EQ(pending_place(&pending, path("big").c_str(), PLACE_NEW), 0);
    EXPECT_EQ(fs::file_size(dir / "big"), 4096u);
}

TEST_F(RealErrors, DescriptorLimitIsTooManyOpenFiles) {
    write_file(dir / "a", "a");
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
    std::vector<FileHandle> opened;
    int error = 0;
    for (int i = 0; i < 64 && error == 0; ++i) {
        FileHandle file = NO_FILE;
        error = file_open_read(path("a").c_str(), &file, nullptr);
        if (error == 0)
            opened.push_back(file);
    }
    for (FileHandle file : opened)
        (void)file_close(file);  // only read, or its test is done
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(error, RT_TOO_MANY_OPEN);
}

}  // namespace
