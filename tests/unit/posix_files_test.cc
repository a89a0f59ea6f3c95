// Linux files: the kinds of entry and their attributes, sources that are
// not regular files, copies written aside and named in the directory held,
// links never followed at the destination, read-backs past the cache.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/times.h"
#include "test_support.h"

namespace {

mode_t mode_of(const fs::path& path) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// --- attributes --------------------------------------------------------------

using Attributes = TempDirTest;

TEST_F(Attributes, KindsOfEntry) {
    write_file(dir / "file", "x");
    write_file(dir / "locked", "x");
    fs::permissions(dir / "locked",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    write_file(dir / ".profile", "x");
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / ".cache");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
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
    std::vector<unsigned char> resident((length + page - 1) / page);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    EXPECT_NE(map, MAP_FAILED);
    EXPECT_EQ(mincore(map, length, resident.data()), 0);
    munmap(map, length);
    close(fd);
    std::size_t count = 0;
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
