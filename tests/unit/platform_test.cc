// What the platform layer does the same way on every host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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
#include "test_support.h"

namespace {

using Files = TempDirTest;

TEST_F(Files, ReadFillsTheBufferUntilTheEndAndSeekMeasures) {
    const std::string bytes(10000, 'r');
    write_file(dir / "a", bytes);
    FileHandle file = NO_FILE;
    FileFacts facts = {};
    ASSERT_EQ(file_open_read(path("a").c_str(), &file, &facts), 0);
    EXPECT_EQ(facts.length, 10000);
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

// The injected limit makes each read give at most 1,000 bytes, as a
// network or FUSE file system may; together they still give the whole file.
TEST_F(Files, InjectedShortReadsGiveTheFileInPieces) {
    std::string bytes(2500, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    write_file(dir / "a", bytes);
    inject_short_reads(1000);
    FileHandle file = NO_FILE;
    ASSERT_EQ(file_open_read(path("a").c_str(), &file, nullptr), 0);
    std::vector<char> buffer(8192);
    std::string read_back;
    const std::uint32_t expected[] = {1000, 1000, 500, 0};
    for (const std::uint32_t want : expected) {
        std::uint32_t got = 1;
        EXPECT_EQ(file_read(file, buffer.data(), 8192, &got), 0);
        EXPECT_EQ(got, want);
        read_back.append(buffer.data(), got);
    }
    EXPECT_EQ(read_back, bytes);
    EXPECT_EQ(file_close(file), 0);
}

TEST_F(Files, ANewNameLeavesAnyExistingNameAlone) {
    write_file(dir / "old", "keep me");
    fs::create_directory(dir / "sub");
    for (const char* taken : {"old", "sub"}) {
        SCOPED_TRACE(taken);
        PendingFile pending;
        ASSERT_EQ(pending_create(path(taken).c_str(), nullptr, &pending), 0);
        std::uint32_t written = 0;
        EXPECT_EQ(file_write(pending.file, "new", 3, &written), 0);
        EXPECT_EQ(pending_place(&pending, path(taken).c_str(), PLACE_NEW), RT_EXISTS);
        pending_drop(&pending);
    }
    EXPECT_EQ(read_file(dir / "old"), "keep me");
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    PendingFile pending;
    ASSERT_EQ(pending_create(path("new").c_str(), nullptr, &pending), 0);
    std::uint32_t written = 0;
    EXPECT_EQ(file_write(pending.file, "new", 3, &written), 0);
    EXPECT_EQ(pending_place(&pending, path("new").c_str(), PLACE_NEW), 0);
    EXPECT_EQ(read_file(dir / "new"), "new");
}

TEST_F(Files, DirectoryWithinAnotherByIdentity) {
    fs::create_directories(dir / "top" / "sub" / "deep");
    fs::create_directory(dir / "other");
    const struct {
        const char* inner;
        const char* outer;
        bool within;
    } cases[] = {
        {"top", "top", true},
        {"top\\sub", "top", true},
        {"top\\sub\\deep", "top", true},
        {"top\\sub\\..", "top", true},
        {"other\\..\\top\\sub", "top\\.", true},
        {"top", "top\\sub", false},
        {"other", "top", false},
        {"top", "other", false},
        {"absent", "top", false},
        {"top", "absent", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.inner) + " in " + c.outer);
        EXPECT_EQ(dir_lies_within(path(c.inner).c_str(), path(c.outer).c_str()), c.within);
    }
    EXPECT_TRUE(dir_lies_within(path("top").c_str(), program_path(dir).c_str()));
}

TEST_F(Files, SameFileByTwoPathsAndByHardLink) {
    write_file(dir / "a", "a");
    write_file(dir / "b", "a");
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "a", dir / "link");
    // Asked while the file is open, as a copy asks of its source.
    FileHandle file = NO_FILE;
    FileFacts a = {};
    ASSERT_EQ(file_open_read(path("a").c_str(), &file, &a), 0);
    EXPECT_TRUE(file_is_same(a, path("a").c_str()));
    EXPECT_TRUE(file_is_same(a, path("sub\\..\\a").c_str()));
    EXPECT_TRUE(file_is_same(a, path("link").c_str()));
    EXPECT_FALSE(file_is_same(a, path("b").c_str()));
    EXPECT_FALSE(file_is_same(a, path("absent").c_str()));
    EXPECT_EQ(file_close(file), 0);
}

// Each open tells its own file's length, time and identity, however many
// files are open together (a compare holds two, the source and the copy).
TEST_F(Files, EachOpenTellsItsOwnFile) {
    write_file(dir / "a", std::string(300, 'a'));
    write_file(dir / "b", std::string(70, 'b'));
    write_file(dir / "c", std::string(5, 'c'));
    FileHandle files[3] = {NO_FILE, NO_FILE, NO_FILE};
    FileFacts facts[3] = {};
    const char* const names[3] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(file_open_read(path(names[i]).c_str(), &files[i], &facts[i]), 0);
    EXPECT_EQ(facts[0].length, 300);
    EXPECT_EQ(facts[1].length, 70);
    EXPECT_EQ(facts[2].length, 5);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(facts[i].time_known) << names[i];
        EXPECT_TRUE(file_is_same(facts[i], path(names[i]).c_str())) << names[i];
        EXPECT_FALSE(file_is_same(facts[i], path(names[(i + 1) % 3]).c_str())) << names[i];
        EXPECT_EQ(file_close(files[i]), 0);
    }
}

TEST_F(Files, RemoveDeletesAClosedFileAndSaysOneThatIsMissing) {
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    EXPECT_EQ(file_remove(path("a").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(fs::exists(dir / "b"));
    EXPECT_EQ(file_remove(path("a").c_str()), RT_NOT_FOUND);
}

// The handler that the system calls records the request and does nothing
// else: it prints nothing, touches no file, and the process goes on.
TEST_F(Files, StopRequestIsOnlyRecorded) {
    write_file(dir / "a", "a");
    forget_stop_request();
    EXPECT_FALSE(stop_requested());
    {
        ConsoleCapture capture;
        simulate_stop_request();
        EXPECT_TRUE(stop_requested());
        EXPECT_EQ(capture.text, "");
    }
    EXPECT_EQ(read_file(dir / "a"), "a");
    simulate_stop_request();
    EXPECT_TRUE(stop_requested());
    forget_stop_request();
    EXPECT_FALSE(stop_requested());
}

// --- reading back what the medium holds -------------------------------------------

std::string varied_bytes(std::size_t length) {
    std::string bytes(length, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

// Sectors are read whole: pieces that start and end inside them, pieces of
// one byte, of more than the read-back block, and reads past the end.
TEST_F(Files, ReadBackGivesEveryByteInPiecesOfAnySize) {
    const std::string bytes = varied_bytes(700001);
    write_file(dir / "a", bytes);
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "read through the cache" : "read past the cache");
        if (refused)
            inject_fault(CALL_READ_BACK, 1, RT_OTHER);
        FileHandle file = NO_FILE;
        FileFacts facts = {};
        ASSERT_EQ(file_open_read_back(path("a").c_str(), &file, &facts), 0);
        EXPECT_EQ(facts.length, 700001);
        EXPECT_EQ(read_in_pieces(file, {1, 511, 4097, 262145, 131071}), bytes);
        std::uint32_t got = 9;
        char byte;
        EXPECT_EQ(file_read(file, &byte, 1, &got), 0);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(file_close(file), 0);
    }
}

// A compare holds the source and the read-back destination open at once;
// each is read for itself.
TEST_F(Files, ReadBackBesideAnotherOpenFile) {
    const std::string first = varied_bytes(5000);
    const std::string second = first.substr(100) + "tail";
    write_file(dir / "a", first);
    write_file(dir / "b", second);
    FileHandle source = NO_FILE;
    FileHandle back = NO_FILE;
    FileHandle other = NO_FILE;
    FileFacts facts[3] = {};
    ASSERT_EQ(file_open_read(path("a").c_str(), &source, &facts[0]), 0);
    ASSERT_EQ(file_open_read_back(path("b").c_str(), &back, &facts[1]), 0);
    // A second read-back while one is open still reads its file.
    ASSERT_EQ(file_open_read_back(path("a").c_str(), &other, &facts[2]), 0);
    EXPECT_EQ(read_in_pieces(back, {333}), second);
    EXPECT_EQ(read_in_pieces(source, {777}), first);
    EXPECT_EQ(read_in_pieces(other, {4096}), first);
    EXPECT_EQ(facts[0].length, 5000);
    EXPECT_EQ(facts[1].length, static_cast<std::int64_t>(second.size()));
    EXPECT_TRUE(file_is_same(facts[1], path("b").c_str()));
    EXPECT_EQ(file_close(other), 0);
    EXPECT_EQ(file_close(back), 0);
    EXPECT_EQ(file_close(source), 0);
    // Closed, it leaves nothing behind for the next one.
    ASSERT_EQ(file_open_read_back(path("a").c_str(), &back, nullptr), 0);
    EXPECT_EQ(read_in_pieces(back, {65536}), first);
    EXPECT_EQ(file_close(back), 0);
}

TEST_F(Files, ReadBackOpenFailsAsAnyOpenForReading) {
    FileHandle file = NO_FILE;
    EXPECT_EQ(file_open_read_back(path("absent").c_str(), &file, nullptr), RT_NOT_FOUND);
    write_file(dir / "a", "a");
    inject_fault(CALL_OPEN_READ, 1, RT_TOO_MANY_OPEN);
    EXPECT_EQ(file_open_read_back(path("a").c_str(), &file, nullptr), RT_TOO_MANY_OPEN);
    EXPECT_EQ(file, NO_FILE);
}

TEST_F(Files, FlushWritesOutOrSaysWhyNot) {
    PendingFile pending;
    ASSERT_EQ(pending_create(path("a").c_str(), nullptr, &pending), 0);
    std::uint32_t written = 0;
    EXPECT_EQ(file_write(pending.file, "bytes", 5, &written), 0);
    EXPECT_EQ(file_flush(pending.file), 0);
    inject_fault(CALL_FLUSH, 1, RT_NO_SPACE);
    EXPECT_EQ(file_flush(pending.file), RT_NO_SPACE);
    EXPECT_EQ(pending_place(&pending, path("a").c_str(), PLACE_NEW), 0);
    EXPECT_EQ(read_file(dir / "a"), "bytes");
}

// What /D compares: the stamp a copy would carry, of regular files only.
// The source's comes from the listing where the search gives it, else
// from the path.
TEST_F(Files, StampsOfSourceAndDestinationAreThoseACopyCarries) {
    write_file(dir / "a", std::string(70000, 'a'));
    fs::last_write_time(dir / "a", fs::last_write_time(dir / "a") - std::chrono::hours(50));
    fs::create_directories(dir / "sub");
    const FileFacts facts = facts_of(path("a"));

    FileStamp stamp;
    ASSERT_TRUE(destination_stamp(path("a").c_str(), &stamp));
    EXPECT_EQ(stamp.length, 70000);
    EXPECT_EQ(stamp.time.date, facts.time.date);
    EXPECT_EQ(stamp.time.time, facts.time.time);
    EXPECT_FALSE(destination_stamp(path("sub").c_str(), &stamp));
    EXPECT_FALSE(destination_stamp(path("missing").c_str(), &stamp));

    DirEntry entry = {};
    DirSearch search;
    ASSERT_TRUE(search_first(path("a").c_str(), FILE_PASS_MASK, &search, &entry));
    search_close(&search);
    const FileStamp listed = listed_stamp(entry);
    EXPECT_EQ(listed.length >= 0, SEARCH_GIVES_SIZES);
    FileStamp source;
    ASSERT_TRUE(source_stamp(path("a").c_str(), listed, &source));
    EXPECT_EQ(source.length, 70000);
    EXPECT_EQ(source.time.date, facts.time.date);
    EXPECT_EQ(source.time.time, facts.time.time);
    EXPECT_FALSE(source_stamp(path("sub").c_str(), FileStamp{}, &source));
    EXPECT_FALSE(source_stamp(path("missing").c_str(), FileStamp{}, &source));
}

// The identities a listing gives are those each file has: a hard link
// shares its file's.
TEST_F(Files, ListedIdentitiesAreThoseOfEachFile) {
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    fs::create_hard_link(dir / "a", dir / "c");
    fs::create_directories(dir / "sub");
    ListedIdentities listed;
    ASSERT_TRUE(listed_identities(program_path(dir).c_str(), &listed));
    EXPECT_EQ(listed.index_by_name.size(), 3u);
    EXPECT_EQ(listed.index_by_name.count("sub"), 0u);
    for (const char* name : {"a", "b", "c"}) {
        SCOPED_TRACE(name);
        std::uint64_t volume = 0;
        std::uint64_t index = 0;
        ASSERT_TRUE(path_identity(path(name).c_str(), &volume, &index));
        EXPECT_EQ(listed.volume, volume);
        EXPECT_EQ(listed.index_by_name[name], index);
    }
    EXPECT_EQ(listed.index_by_name["a"], listed.index_by_name["c"]);
    EXPECT_NE(listed.index_by_name["a"], listed.index_by_name["b"]);
    EXPECT_FALSE(listed_identities(path("missing").c_str(), &listed));
}

void measure_work_space(void* result) {
    *static_cast<std::uint32_t*>(result) = work_space_free();
}

// A worker has at least the working space of the walk's thread, so that a
// file copied on a worker can take the chunks the walk's thread would take
// (the transfer takes the excess off).
TEST(WorkSpace, AWorkerHasTheRoomOfTheWalksThread) {
    const std::uint32_t walk = work_space_free();
    std::uint32_t worker = 0;
    WorkerThread thread;
    ASSERT_TRUE(worker_start(measure_work_space, &worker, &thread));
    worker_join(&thread);
    EXPECT_GE(worker, walk);
    EXPECT_GT(walk, 0u);
}

// /R clears the attributes of the older copy just before the copy takes
// its name: when the naming then fails (here the copy's temporary is gone),
// the older copy keeps its read-only attribute as well as its bytes.
TEST_F(Files, AFailedReplaceGivesTheOlderCopyItsAttributesBack) {
    write_file(dir / "old", "older copy");
    ASSERT_TRUE(path_set_attributes(path("old").c_str(), ATTR_READONLY));
    PendingFile pending;
    pending.temporary = path("gone");
    EXPECT_NE(pending_place(&pending, path("old").c_str(), PLACE_REPLACE_CLEARED), 0);
    std::uint32_t attributes = 0;
    ASSERT_TRUE(path_attributes(path("old").c_str(), &attributes));
    EXPECT_NE(attributes & ATTR_READONLY, 0u);
    EXPECT_EQ(read_file(dir / "old"), "older copy");
    pending_drop(&pending);
    (void)path_set_attributes(path("old").c_str(), 0);  // where a file is left from before
}

}  // namespace
