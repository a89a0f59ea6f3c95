#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/process.h"
#include "platform/times.h"
#include "platform/volume.h"
#include "test_support.h"
#include "walk/walker.h"

// The host error table of the POSIX layer.
int rt_error_from_errno(int host_error);

namespace {

mode_t mode_of(const fs::path& path) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
    // results compare directly with values such as 0644.
    return status.st_mode & 07777;
}

std::time_t mtime_of(const fs::path& path) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    // Whole seconds are enough here, because a FAT time is coarser still.
    return status.st_mtim.tv_sec;
}

void set_mtime(const fs::path& path, std::time_t seconds, long nanoseconds = 0) {
    // The first entry is the access time, and UTIME_OMIT leaves it as it is; only the modification
    // time changes.
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::tm fields_of(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields = {};
    // A tm counts years from 1900 and months from 0, so June 2021 is stored as 121 and 5.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime work out from the zone rules whether summer time applies; 0
    // would shift summer dates by an hour.
    fields.tm_isdst = -1;
    return fields;
}

// Reads the fields in the zone the process has at the moment of the call, so it must not be used
// for an instant expected under a zone that is set later.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields = fields_of(year, month, day, hour, minute, second);
    return std::mktime(&fields);
}

// timegm takes the fields as UTC whatever TZ says, which lets the zone tables hold their instants
// before any zone is chosen.
std::time_t utc_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields = fields_of(year, month, day, hour, minute, second);
    return timegm(&fields);
}

// A copy of `bytes` made as the program makes one: written aside, then
// named `path` (program form). The first error; a copy that failed is
// dropped.
int place_copy(const std::string& path, PlaceMode mode, const std::string& bytes = "",
               const FileFacts* model = nullptr) {
    PendingFile pending;
    int error = pending_create(path.c_str(), model, &pending);
    std::uint32_t written = 0;
    if (error == 0 && !bytes.empty())
        error = file_write(pending.file, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                           &written);
    if (error == 0)
        error = pending_place(&pending, path.c_str(), mode);
    if (error != 0)
        pending_drop(&pending);
    return error;
}

// An existing file open for writing, to set its time through.
FileHandle open_for_writing(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    return fd;
}

// --- errors ------------------------------------------------------------------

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

// A standard stream closed at start is opened on the null device, so that
// the first file opened never takes its descriptor; one that is open is
// left as it is.
TEST(StandardStreams, ClosedOnesAreOpenedOnTheNullDevice) {
    const int kept_input = dup(STDIN_FILENO);
    const int kept_error = dup(STDERR_FILENO);
    ASSERT_GE(kept_input, 0);
    ASSERT_GE(kept_error, 0);
    struct stat before;
    ASSERT_EQ(fstat(STDOUT_FILENO, &before), 0);
    ASSERT_EQ(close(STDIN_FILENO), 0);
    ASSERT_EQ(close(STDERR_FILENO), 0);
    open_missing_standard_streams();
    struct stat null_device;
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
        struct stat status;
        EXPECT_EQ(fstat(fd, &status), 0) << fd;
        EXPECT_EQ(status.st_rdev, null_device.st_rdev) << fd;
    }
    EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL) & O_ACCMODE, O_WRONLY);
    struct stat after;
    ASSERT_EQ(fstat(STDOUT_FILENO, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(dup2(kept_input, STDIN_FILENO), STDIN_FILENO);
    EXPECT_EQ(dup2(kept_error, STDERR_FILENO), STDERR_FILENO);
    (void)close(kept_input);
    (void)close(kept_error);
}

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

// --- attributes --------------------------------------------------------------

using Attributes = TempDirTest;

TEST_F(Attributes, KindsOfEntry) {
    write_file(dir / "file", "x");
    write_file(dir / "locked", "x");
    // Read-only here means that the write bits are gone; the remaining permissions do not matter
    // to it.
    fs::permissions(dir / "locked",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    write_file(dir / ".profile", "x");
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / ".cache");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // A regular file carries ATTR_ARCHIVE, a directory or fifo does not. A leading dot adds
    // ATTR_HIDDEN to files and directories alike, except for "." and ".." themselves, which the
    // last two rows pin down.
    const struct {
        const char* name;
        std::uint32_t attributes;
    } cases[] = {
        {"file", ATTR_ARCHIVE},
        {"locked", ATTR_ARCHIVE | ATTR_READONLY},
        {".profile", ATTR_ARCHIVE | ATTR_HIDDEN},
        {"sub", ATTR_DIRECTORY},
        {".cache", ATTR_DIRECTORY | ATTR_HIDDEN},
        {"fifo", ATTR_SYSTEM},
        {"sub\\.", ATTR_DIRECTORY},
        {"sub\\..", ATTR_DIRECTORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t attributes = 0;
        EXPECT_TRUE(path_attributes(path(c.name).c_str(), &attributes));
        EXPECT_EQ(attributes, c.attributes);
    }
    std::uint32_t attributes = 0;
    EXPECT_FALSE(path_attributes(path("absent").c_str(), &attributes));
}

TEST_F(Attributes, ReadOnlyDestinationRefusedEvenForRootAndUntouched) {
    write_file(dir / "dest", "keep me");
    set_mtime(dir / "dest", local_time(2003, 4, 5, 6, 7, 8));
    ASSERT_TRUE(path_set_attributes(path("dest").c_str(), ATTR_READONLY | ATTR_ARCHIVE));
    EXPECT_EQ(mode_of(dir / "dest"), 0444u);

    FinalName found;
    EXPECT_EQ(final_name_check(path("dest").c_str(), nullptr, false, &found), RT_ACCESS);
    EXPECT_TRUE(found.regular);
    EXPECT_EQ(read_file(dir / "dest"), "keep me");
    EXPECT_EQ(mtime_of(dir / "dest"), local_time(2003, 4, 5, 6, 7, 8));

    // Clearing read-only gives the owner back the write bit, and only that.
    ASSERT_TRUE(path_set_attributes(path("dest").c_str(), 0));
    EXPECT_EQ(mode_of(dir / "dest"), 0644u);
    EXPECT_EQ(final_name_check(path("dest").c_str(), nullptr, false, &found), 0);
    ASSERT_EQ(place_copy(path("dest"), PLACE_REPLACE), 0);
    EXPECT_EQ(read_file(dir / "dest"), "");
}

// --- opening -----------------------------------------------------------------

using Files = TempDirTest;

// An ordinary open of a fifo for reading waits for a writer. None ever comes here, so a check made
// after a blocking open would never be reached.
TEST_F(Files, SourcesThatAreNotRegularFilesAreRefusedAtOnce) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_directory(dir / "sub");
    const std::string sources[] = {path("fifo"), path("sub"), "\\dev\\null"};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        FileHandle file = NO_FILE;
        EXPECT_EQ(file_open_read(source.c_str(), &file, nullptr), RT_ACCESS);
    }
}

// Nothing of the longer file replaced stays, nor its mode: the copy has
// its model's.
TEST_F(Files, ReplacedDestinationHoldsJustTheCopyWithTheModelsMode) {
    write_file(dir / "dest", "a much longer old content");
    fs::permissions(dir / "dest", static_cast<fs::perms>(0644));
    write_file(dir / "model", "m");
    fs::permissions(dir / "model", static_cast<fs::perms>(0600));
    const FileFacts model = facts_of(path("model"));
    ASSERT_EQ(place_copy(path("dest"), PLACE_REPLACE, "new", &model), 0);
    EXPECT_EQ(read_file(dir / "dest"), "new");
    EXPECT_EQ(mode_of(dir / "dest"), 0600u);
}

// A link in the place of a destination file could lead anywhere: it is
// neither written through, nor are attributes changed through it, nor is it
// taken for the file it leads to.
TEST_F(Files, DestinationLinksAreNeverFollowed) {
    write_file(dir / "victim", "keep me");
    ASSERT_EQ(chmod((dir / "victim").c_str(), 0444), 0);
    set_mtime(dir / "victim", local_time(2003, 4, 5, 6, 7, 8));
    ASSERT_EQ(symlink("victim", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    FileHandle victim = NO_FILE;
    FileFacts victim_facts;
    ASSERT_EQ(file_open_read(path("victim").c_str(), &victim, &victim_facts), 0);
    (void)file_close(victim);  // only read, or its test is done
    for (const char* name : {"link", "dangling"}) {
        SCOPED_TRACE(name);
        FinalName found;
        EXPECT_FALSE(path_set_attributes(path(name).c_str(), 0));
        EXPECT_EQ(final_name_check(path(name).c_str(), nullptr, true, &found), RT_ACCESS);
        EXPECT_EQ(final_name_check(path(name).c_str(), &victim_facts, false, &found), RT_ACCESS);
        EXPECT_EQ(place_copy(path(name), PLACE_NEW, "new"), RT_EXISTS);
        EXPECT_EQ(path_kind(path(name).c_str()), PATH_LINK);
        EXPECT_FALSE(file_is_same(victim_facts, path(name).c_str()));
    }
    EXPECT_EQ(read_file(dir / "victim"), "keep me");
    EXPECT_EQ(mode_of(dir / "victim"), 0444u);
    EXPECT_EQ(mtime_of(dir / "victim"), local_time(2003, 4, 5, 6, 7, 8));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// How many of a file's pages the page cache holds.
std::size_t cached_pages(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const std::size_t length = fs::file_size(path);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up so that a part page gets an entry: with 4096-byte pages, 4097 bytes need two. The
    // file must not be empty, as mmap refuses a length of zero.
    std::vector<unsigned char> resident((length + page - 1) / page);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    EXPECT_NE(map, MAP_FAILED);
    // Mapping a file does not read it in, so asking mincore about the untouched mapping leaves the
    // count as it was.
    EXPECT_EQ(mincore(map, length, resident.data()), 0);
    munmap(map, length);
    close(fd);
    std::size_t count = 0;
    // Only the lowest bit of each byte says whether the page is resident; the others are reserved.
    for (const unsigned char state : resident)
        count += state & 1;
    return count;
}

// A flushed copy opened for reading back has none of its pages left in the
// cache, so the reads go to the device; refused, the way past the cache
// leaves them there.
TEST_F(Files, ReadBackDropsTheFlushedFilesPagesFromTheCache) {
    struct statfs volume;
    ASSERT_EQ(statfs(dir.c_str(), &volume), 0);
    if (volume.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "tmpfs: the cache is all the medium there is";
    const std::string bytes(1 << 20, 'v');
    PendingFile pending;
    ASSERT_EQ(pending_create(path("copy").c_str(), nullptr, &pending), 0);
    std::uint32_t count = 0;
    ASSERT_EQ(
        file_write(pending.file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &count),
        0);
    ASSERT_EQ(file_flush(pending.file), 0);
    ASSERT_EQ(pending_place(&pending, path("copy").c_str(), PLACE_NEW), 0);
    ASSERT_GT(cached_pages(dir / "copy"), 0u);
    FileHandle file = NO_FILE;

    ASSERT_EQ(file_open_read_back(path("copy").c_str(), &file, nullptr), 0);
    EXPECT_EQ(cached_pages(dir / "copy"), 0u);
    std::vector<char> buffer(bytes.size());
    EXPECT_EQ(file_read(file, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &count), 0);
    EXPECT_EQ(std::string(buffer.data(), count), bytes);
    EXPECT_EQ(file_close(file), 0);

    const std::size_t read_in = cached_pages(dir / "copy");
    ASSERT_GT(read_in, 0u);
    inject_fault(CALL_READ_BACK, 1, RT_OTHER);
    ASSERT_EQ(file_open_read_back(path("copy").c_str(), &file, nullptr), 0);
    EXPECT_EQ(cached_pages(dir / "copy"), read_in);
    EXPECT_EQ(file_close(file), 0);
}

// The compare of /V reads a copy back before it has its name (unnamed where
// the file system has such files); the way past the cache refused, it is
// read all the same.
TEST_F(Files, CopyWrittenAsideIsReadBackBeforeItIsNamed) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        PendingFile pending;
        ASSERT_EQ(pending_create(path("copy").c_str(), nullptr, &pending), 0);
        std::uint32_t count = 0;
        ASSERT_EQ(file_write(pending.file, "aside", 5, &count), 0);
        ASSERT_EQ(file_flush(pending.file), 0);
        if (refused)
            inject_fault(CALL_READ_BACK, 1, RT_OTHER);
        FileHandle file = NO_FILE;
        ASSERT_EQ(pending_open_read_back(pending, &file), 0);
        char bytes[16] = {};
        EXPECT_EQ(file_read(file, bytes, sizeof bytes, &count), 0);
        EXPECT_EQ(std::string(bytes, count), "aside");
        EXPECT_EQ(file_close(file), 0);
        EXPECT_FALSE(fs::exists(dir / "copy"));
        pending_drop(&pending);
        EXPECT_TRUE(fs::is_empty(dir));
    }
}

// A destination directory is held open while it is filled: its copies are
// made, looked at and named in the directory held, whatever its path has
// come to name since, and letting go of it closes it.
TEST_F(Files, CopiesAreMadeAndNamedInTheDirectoryHeld) {
    fs::create_directory(dir / "held");
    VolumeFacts volume = volume_facts(program_path(dir / "held").c_str());
    ASSERT_NE(volume.directory, NO_DIRECTORY);
    fs::rename(dir / "held", dir / "moved");
    fs::create_directory(dir / "held");
    const std::string destination = program_path(dir / "held" / "copy");
    FinalName found;
    EXPECT_EQ(final_name_check(destination.c_str(), nullptr, false, &found, volume.directory), 0);
    EXPECT_FALSE(found.exists);
    for (const PlaceMode mode : {PLACE_NEW, PLACE_REPLACE}) {
        SCOPED_TRACE(mode);
        PendingFile pending;
        pending.directory = volume.directory;
        ASSERT_EQ(pending_create(destination.c_str(), nullptr, &pending), 0);
        std::uint32_t count = 0;
        ASSERT_EQ(file_write(pending.file, mode == PLACE_NEW ? "new" : "again",
                             mode == PLACE_NEW ? 3 : 5, &count),
                  0);
        ASSERT_EQ(pending_place(&pending, destination.c_str(), mode), 0);
        pending_drop(&pending);
    }
    EXPECT_EQ(final_name_check(destination.c_str(), nullptr, false, &found, volume.directory), 0);
    EXPECT_TRUE(found.exists);
    EXPECT_EQ(read_file(dir / "moved" / "copy"), "again");
    EXPECT_TRUE(fs::is_empty(dir / "held"));
    const int held = static_cast<int>(volume.directory);
    volume_release(&volume);
    EXPECT_EQ(volume.directory, NO_DIRECTORY);
    EXPECT_EQ(fcntl(held, F_GETFD), -1);
}

TEST_F(Files, NewFileTakesTheModelsModeWithOwnerWrite) {
    const mode_t saved_umask = umask(022);
    const struct {
        mode_t model;
        mode_t created;
    } cases[] = {{0640, 0640}, {0444, 0644}, {0755, 0755}, {0777, 0755}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const fs::path model_path = dir / ("model" + std::to_string(index));
        const fs::path new_path = dir / ("new" + std::to_string(index++));
        write_file(model_path, "m");
        ASSERT_EQ(chmod(model_path.c_str(), c.model), 0);
        const FileFacts model = facts_of(program_path(model_path));
        ASSERT_EQ(place_copy(program_path(new_path), PLACE_NEW, "", &model), 0);
        EXPECT_EQ(mode_of(new_path), c.created);
    }
    umask(saved_umask);
}

// --- times -------------------------------------------------------------------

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
    // An unset TZ and an empty one mean different zones, so saved alone could not tell TearDown
    // which of the two to restore.
    bool had_zone = false;
    void SetUp() override {
        TempDirTest::SetUp();
        const char* old = std::getenv("TZ");
        had_zone = old != nullptr;
        saved = old ? old : "";
    }
    static void use_zone(const char* zone) {
        setenv("TZ", zone, 1);
        // Changing the variable is not enough for every time function; tzset makes the C library
        // read it now.
        tzset();
    }
    void TearDown() override {
        if (had_zone)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        // The library has to take up the restored zone too, or later tests would go on in the last
        // zone used here.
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

// --- directory search --------------------------------------------------------

struct Search : SearchTest {
    void SetUp() override {
        SearchTest::SetUp();
        for (const char* name : {"b.txt", "A.TXT", "a.txt", "c.doc", "README", ".hidden"})
            write_file(dir / name, name);
        fs::create_directory(dir / "Sub");
        ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
        // Its target does not exist, so a status call on it fails while the listing still shows
        // it.
        ASSERT_EQ(symlink("gone", (dir / "broken").c_str()), 0);
    }
};

using Names = std::vector<std::string>;

// README stands between pipe and Sub, where plain byte order would put capitals first. Of two
// names equal without case, A.TXT comes before a.txt.
TEST_F(Search, DotEntriesFirstThenSortedWithoutCase) {
    EXPECT_EQ(names("*.*", DIRECTORY_PASS_MASK),
              (Names{".", "..", ".hidden", "A.TXT", "a.txt", "b.txt", "broken", "c.doc", "pipe",
                     "README", "Sub"}));
    // "*.*" also matches names without a dot, such as README and Sub, so both patterns mean the
    // whole directory.
    EXPECT_EQ(names("*", DIRECTORY_PASS_MASK), names("*.*", DIRECTORY_PASS_MASK));
}

TEST_F(Search, PatternFiltersWithoutCase) {
    EXPECT_EQ(names("*.txt", DIRECTORY_PASS_MASK), (Names{"A.TXT", "a.txt", "b.txt"}));
    EXPECT_EQ(names("?.TXT", FILE_PASS_MASK), (Names{"A.TXT", "a.txt", "b.txt"}));
    EXPECT_EQ(names("readme", FILE_PASS_MASK), (Names{"README"}));
    EXPECT_EQ(names("S*", DIRECTORY_PASS_MASK), (Names{"Sub"}));
    EXPECT_EQ(names("*.none", DIRECTORY_PASS_MASK), Names{});
}

TEST_F(Search, MaskLetsSpecialEntriesThroughByTheirBits) {
    // Directories need the directory bit; hidden and system need theirs.
    EXPECT_EQ(names("*.*", FILE_PASS_MASK),
              (Names{".hidden", "A.TXT", "a.txt", "b.txt", "broken", "c.doc", "pipe", "README"}));
    // Plain files pass whichever mask is given. This one drops .hidden, pipe and Sub; the next
    // lets directories in, the dot entries among them, and still drops .hidden and pipe.
    EXPECT_EQ(names("*.*", 0x21), (Names{"A.TXT", "a.txt", "b.txt", "broken", "c.doc", "README"}));
    EXPECT_EQ(names("*.*", 0x10),
              (Names{".", "..", "A.TXT", "a.txt", "b.txt", "broken", "c.doc", "README", "Sub"}));
}

// The listing's own type says what an entry is: no status call, so no size,
// time or read-only bit, whatever the file has.
TEST_F(Search, EntryCarriesItsTypeFromTheListing) {
    // Given a size, a cleared write bit and a time, so that the zeros and the bare ATTR_ARCHIVE
    // below show that none of them was looked up.
    write_file(dir / "sized", "12345");
    fs::permissions(dir / "sized", fs::perms::owner_write, fs::perm_options::remove);
    set_mtime(dir / "sized", local_time(2004, 2, 29, 23, 58, 59));
    const DirEntry sized = entry_for("sized");
    EXPECT_STREQ(sized.name, "sized");
    EXPECT_EQ(sized.size, 0u);
    EXPECT_EQ(sized.attributes, ATTR_ARCHIVE);
    EXPECT_EQ(sized.date, 0u);
    EXPECT_EQ(sized.time, 0u);

    EXPECT_EQ(entry_for("Sub").attributes, ATTR_DIRECTORY);
    EXPECT_EQ(entry_for(".hidden").attributes, ATTR_ARCHIVE | ATTR_HIDDEN);
    EXPECT_EQ(entry_for("pipe").attributes, ATTR_SYSTEM);
}

// "\\" is a byte of a name like any other: the program sees it as "/",
// matches it so, and every call reaches the very name again.
TEST_F(Search, NamesHoldingABackslashAreFoundAndReached) {
    fs::create_directory(dir / "x");
    write_file(dir / "x" / "y", "in x");
    write_file(dir / "x\\y", "beside x");
    EXPECT_EQ(names("x*", 0x37), (Names{"x", "x/y"}));
    EXPECT_EQ(names("x/y", 0x27), (Names{"x/y"}));
    EXPECT_EQ(names("?/?", 0x27), (Names{"x/y"}));
    EXPECT_EQ(search_names(path("x") + "\\y", 0x27), (Names{"y"}));

    // The program's form of each path: "/" inside a name.
    const std::string top = program_path(dir);
    FileHandle file = NO_FILE;
    ASSERT_EQ(file_open_read((top + "\\x/y").c_str(), &file, nullptr), 0);
    char bytes[16] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(file_read(file, bytes, sizeof bytes, &got), 0);
    EXPECT_EQ(std::string(bytes, got), "beside x");
    EXPECT_EQ(file_close(file), 0);

    ASSERT_EQ(place_copy(top + "\\x/z", PLACE_NEW), 0);
    EXPECT_TRUE(fs::exists(dir / "x\\z"));
    EXPECT_FALSE(fs::exists(dir / "x" / "z"));
    EXPECT_EQ(dir_create((top + "\\d/e").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "d\\e"));
    std::uint32_t attributes = 0;
    EXPECT_TRUE(path_attributes((top + "\\d/e").c_str(), &attributes));
    EXPECT_TRUE(path_listed_as_itself((top + "\\x/y").c_str()));
    EXPECT_FALSE(path_listed_as_itself((top + "\\X/y").c_str()));
    EXPECT_EQ(attributes, ATTR_DIRECTORY);
}

// A link is what its target is, and only a status call tells.
TEST_F(Search, LinkTakesItsTargetsType) {
    ASSERT_EQ(symlink("Sub", (dir / "to-sub").c_str()), 0);
    ASSERT_EQ(symlink("pipe", (dir / "to-pipe").c_str()), 0);
    ASSERT_EQ(symlink("README", (dir / ".to-readme").c_str()), 0);
    EXPECT_EQ(entry_for("to-sub").attributes, ATTR_DIRECTORY);
    EXPECT_EQ(entry_for("to-pipe").attributes, ATTR_SYSTEM);
    // The type comes from the target but the hidden bit from the link's own name: README has no
    // leading dot, .to-readme has.
    EXPECT_EQ(entry_for(".to-readme").attributes, ATTR_ARCHIVE | ATTR_HIDDEN);
}

// An entry is delivered as the directory listed it: one removed since is
// still delivered (its copy then fails to open), as on Win32.
TEST_F(Search, EntryRemovedAfterTheListingIsStillDelivered) {
    DirSearch search;
    DirEntry entry;
    ASSERT_TRUE(search_first(spec("*.txt").c_str(), FILE_PASS_MASK, &search, &entry));
    EXPECT_STREQ(entry.name, "A.TXT");
    // Neither name has been delivered yet. That both still come out shows that search_next works
    // from the list taken by search_first and does not look at the directory again.
    fs::remove(dir / "a.txt");
    fs::remove(dir / "b.txt");
    ASSERT_TRUE(search_next(&search, &entry));
    EXPECT_STREQ(entry.name, "a.txt");
    ASSERT_TRUE(search_next(&search, &entry));
    EXPECT_STREQ(entry.name, "b.txt");
    EXPECT_FALSE(search_next(&search, &entry));
    search_close(&search);
}

TEST_F(Search, DanglingLinkIsAFileThatFailsToOpen) {
    const DirEntry broken = entry_for("broken");
    // With no target to ask, the entry counts as a plain file, so a copy tries it and gets its
    // error from the open.
    EXPECT_EQ(broken.attributes, ATTR_ARCHIVE);
    FileHandle file = NO_FILE;
    EXPECT_EQ(file_open_read(path("broken").c_str(), &file, nullptr), RT_NOT_FOUND);
}

TEST_F(Search, NothingFoundOrNoDirectoryIsFalse) {
    DirSearch search;
    DirEntry entry;
    EXPECT_FALSE(search_first(spec("*.none").c_str(), DIRECTORY_PASS_MASK, &search, &entry));
    // search_close follows a failed search_first as well, so it has to accept a search that found
    // nothing or never opened a directory.
    search_close(&search);
    // The directory part is missing here and is a plain file in the next case; both answer false,
    // like an empty result.
    EXPECT_FALSE(
        search_first((path("absent") + "\\*.*").c_str(), DIRECTORY_PASS_MASK, &search, &entry));
    search_close(&search);
    EXPECT_FALSE(
        search_first((path("b.txt") + "\\*.*").c_str(), DIRECTORY_PASS_MASK, &search, &entry));
    search_close(&search);
}

TEST_F(Search, SpecWithoutBackslashIsTheCurrentDirectoryAndLeadingOneTheRoot) {
    const fs::path saved = fs::current_path();
    fs::current_path(dir);
    // Collected in a lambda and checked only after the current directory is restored, as that
    // directory belongs to the whole process.
    const Names here = [] {
        Names found;
        DirSearch search;
        DirEntry entry;
        for (bool more = search_first("*.TXT", FILE_PASS_MASK, &search, &entry); more;
             more = search_next(&search, &entry))
            found.push_back(entry.name);
        search_close(&search);
        return found;
    }();
    fs::current_path(saved);
    EXPECT_EQ(here, (Names{"A.TXT", "a.txt", "b.txt"}));

    DirSearch search;
    DirEntry entry;
    // With nothing before the backslash the directory part is the root, and "proc" is the pattern
    // looked up in it.
    ASSERT_TRUE(search_first("\\proc", DIRECTORY_PASS_MASK, &search, &entry));
    EXPECT_STREQ(entry.name, "proc");
    EXPECT_NE(entry.attributes & ATTR_DIRECTORY, 0u);
    search_close(&search);
}

// --- console and arguments ---------------------------------------------------

TEST(Console, TextsInUtf8PathsWithSlashesNamesAsTheyAre) {
    ConsoleCapture capture;
    console_text("Fichier non trouv\x82");
    console_bytes(": ", 2);
    console_path("\\tmp\\dir\\caf\xC3\xA9.txt");
    console_bytes(" \x82\n");
    // A "/" of the program's path is a "\\" of a name.
    console_path("dir\\x/y");
    // The byte 0x82 goes in twice: console_text turns it into the two UTF-8 bytes C3 A9, while
    // console_bytes passes it on untouched. console_path leaves the bytes of a name alone and only
    // exchanges the two slashes, so "x/y" in a name prints as x\y.
    EXPECT_EQ(capture.text, "Fichier non trouv\xC3\xA9: /tmp/dir/caf\xC3\xA9.txt \x82\ndir/x\\y");
}

TEST(ProgramArguments, OwnFileThenPresentedWords) {
    char* argv[] = {const_cast<char*>("whatever"), const_cast<char*>("/home/ann/docs"),
                    const_cast<char*>("-sv"),      const_cast<char*>("--help"),
                    const_cast<char*>("a b/c"),    const_cast<char*>("--"),
                    const_cast<char*>("-s"),       const_cast<char*>("src/x\\y")};
    const std::vector<ProgramArgument> arguments = program_arguments(8, argv).arguments;
    ASSERT_EQ(arguments.size(), 8u);
    EXPECT_EQ(arguments[0].kind, ARG_WORDS);
    EXPECT_EQ(arguments[0].text, program_path(fs::read_symlink("/proc/self/exe")));
    EXPECT_EQ(arguments[0].text.find('/'), std::string::npos);
    EXPECT_EQ(arguments[1].kind, ARG_PATH);
    EXPECT_EQ(arguments[1].text, "\\home\\ann\\docs");
    EXPECT_EQ(arguments[2].kind, ARG_OPTIONS);
    EXPECT_EQ(arguments[2].text, "sv");
    EXPECT_EQ(arguments[3].kind, ARG_OPTIONS);
    EXPECT_EQ(arguments[3].text, "H");
    EXPECT_EQ(arguments[4].kind, ARG_PATH);
    EXPECT_EQ(arguments[4].text, "a b\\c");
    EXPECT_EQ(arguments[5].kind, ARG_END_OF_OPTIONS);
    EXPECT_EQ(arguments[6].kind, ARG_PATH);
    EXPECT_EQ(arguments[6].text, "-s");
    EXPECT_EQ(arguments[7].kind, ARG_PATH);
    EXPECT_EQ(arguments[7].text, "src\\x/y");
}

TEST(PathHasDrivePrefix, NoDrivesHere) {
    EXPECT_FALSE(path_has_drive_prefix("c:n.txt"));
    EXPECT_FALSE(path_has_drive_prefix("C:"));
    // The ".\\" in front marks the name as one in the current directory, colon and all, where a
    // drive prefix would have stopped that.
    EXPECT_FALSE(path_has_drive_prefix(""));
    // So a name with a colon is a name of the current directory.
    EXPECT_EQ(relative_to_current("c:n.txt"), ".\\c:n.txt");
}

// --- working space -----------------------------------------------------------

constexpr std::uint32_t MIB = 1024 * 1024;

// Keeps a large frame alive while measuring below it.
std::uint32_t measure_below_frame_of(std::size_t bytes) {
    // volatile keeps the stores and with them the frame. The size is fixed, so bytes must lie
    // between 1 and 128 KiB; it selects the far end to touch.
    volatile char frame[128 * 1024];
    frame[0] = 1;
    frame[bytes - 1] = 1;
    // The added term is 0. Reading the frame after the call keeps it in place while
    // work_space_free runs.
    return work_space_free() + static_cast<std::uint32_t>(frame[0] - 1);
}

// With a stack of the usual size the whole budget is there, in whole
// 16 KiB steps, however deep the caller is.
TEST(WorkSpace, TheWholeBudgetOnAnAmpleStack) {
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < rlim_t{4} * MIB)
        GTEST_SKIP() << "stack limit below 4 MiB";
    EXPECT_EQ(work_space_free(), MIB);
    // 128 KiB deeper the answer is the same, because what the stack has left is still more than
    // the budget.
    EXPECT_EQ(measure_below_frame_of(std::size_t{128} * 1024), MIB);
}

struct ThreadMeasures {
    std::uint32_t at_top;
    std::uint32_t below_frame;
};

void* measure_on_thread(void* result) {
    ThreadMeasures* measures = static_cast<ThreadMeasures*>(result);
    // Measured twice on the same thread, first near the top of its stack and then below the large
    // frame.
    measures->at_top = work_space_free();
    measures->below_frame = measure_below_frame_of(std::size_t{128} * 1024);
    return nullptr;
}

// A thread whose stack is smaller than the budget gets no more than it has
// left, so a deeper caller gets less.
TEST(WorkSpace, NeverMoreThanTheStackHas) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer keeps its thread state at the top of a thread's stack: "
                    "256 KiB leave no room for the frame measured below";
#endif
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // A quarter of the 1 MiB budget, so the stack and not the budget sets the answer.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t{256} * 1024), 0);
    // Both start at a value that fails the checks, in case the thread stores nothing.
    ThreadMeasures measured = {MIB, MIB};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, measure_on_thread, &measured), 0);
    // The thread writes into a local of this function, so it has to be finished before the values
    // are read.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_LT(measured.at_top, 256u * 1024);
    EXPECT_GT(measured.at_top, 128u * 1024);
    // The difference is unsigned and would wrap if at_top were below 128 KiB; the check above
    // covers that. The deeper measure must be smaller by at least the whole frame.
    EXPECT_LE(measured.below_frame, measured.at_top - 128 * 1024);
}

// The root is "/" however often written; a typed path keeps every byte, the
// dots and blanks at the end of a name too.
TEST(Paths, RootIsTheLeadingSeparatorsAndTypedPathsStayAsTyped) {
    EXPECT_EQ(path_root_length("\\"), 1u);
    EXPECT_EQ(path_root_length("\\\\"), 2u);
    EXPECT_EQ(path_root_length("\\srv\\"), 1u);
    EXPECT_EQ(path_root_length("srv\\"), 0u);
    EXPECT_EQ(path_root_length("c:\\"), 0u);
    char typed[] = "OUTDOT. \\x.";
    typed_path_as_system_reads_it(typed, false);
    EXPECT_STREQ(typed, "OUTDOT. \\x.");
}

// --- stop signals --------------------------------------------------------------

const int STOP_SIGNALS[] = {SIGINT, SIGHUP, SIGTERM};

// Each stays caught for the next one too, and a write it interrupts is not
// made again: a console that nobody reads must not hold the stop.
TEST(StopSignals, EachIsCaughtAndOnlyRecorded) {
    for (const int number : STOP_SIGNALS) {
        SCOPED_TRACE(number);
        struct sigaction action;
        ASSERT_EQ(sigaction(number, nullptr, &action), 0);
        EXPECT_NE(action.sa_handler, SIG_DFL);
        EXPECT_NE(action.sa_handler, SIG_IGN);
        EXPECT_EQ(action.sa_flags & SA_RESTART, 0);
        EXPECT_EQ(action.sa_flags & static_cast<int>(SA_RESETHAND), 0);
        forget_stop_request();
        ConsoleCapture capture;
        raise(number);
        raise(number);
        EXPECT_TRUE(stop_requested());
        EXPECT_EQ(capture.text, "");
        forget_stop_request();
    }
}

// nohup, or a background job of a script: the signal was meant not to
// stop the program, and it does not.
TEST(StopSignals, OneIgnoredAtStartStaysIgnored) {
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &saved), 0);
    signal(SIGHUP, SIG_IGN);
    // Run again with the signal ignored, as at the start of a program under nohup. It has to look
    // at the present action before it installs a handler.
    platform_init();
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    forget_stop_request();
    raise(SIGHUP);
    EXPECT_FALSE(stop_requested());
    // Brings the recording handler back for the tests that still need it.
    sigaction(SIGHUP, &saved, nullptr);
}

// The shell sees the command killed by the very signal: 130 for Ctrl-C.
TEST(StopSignalsDeathTest, TheRunEndsByTheSignalThatStoppedIt) {
    for (const int number : STOP_SIGNALS) {
        SCOPED_TRACE(number);
        // The block runs in a child process, so the test program survives. The child must really
        // die by the signal: an ordinary exit with code 130 would not satisfy KilledBySignal.
        EXPECT_EXIT(
            {
                raise(number);
                process_end_interrupted();
            },
            testing::KilledBySignal(number), "");
    }
    forget_stop_request();
}

// /D: a source reached through a link is stamped as the copy reads it; a
// destination that is a link is no copy of it, since a copy refuses to
// write through one.
TEST_F(Files, StampsFollowASourceLinkButNotADestinationLink) {
    write_file(dir / "target", "linked");
    ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
    FileStamp stamp;
    ASSERT_TRUE(source_stamp(path("link").c_str(), FileStamp{}, &stamp));
    EXPECT_EQ(stamp.length, 6);
    EXPECT_FALSE(destination_stamp(path("link").c_str(), &stamp));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(source_stamp(path("fifo").c_str(), FileStamp{}, &stamp));
    EXPECT_FALSE(destination_stamp(path("fifo").c_str(), &stamp));
}

}  // namespace
