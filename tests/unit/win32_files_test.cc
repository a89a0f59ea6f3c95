// Win32 files read: past the cache for a read-back, sizes past 4 GiB,
// identity whatever the name's case, and sources with holes copied whole
// through the program's own buffer.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/fault.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/host-win32.h"
#include "platform/paths.h"
#include "platform/system_calls.h"
#include "test_support.h"
#include "transfer/transfer.h"

namespace {

// --- reading back past the cache ------------------------------------------------

// The system's own word on how a handle reads: FileModeInformation carries
// FILE_NO_INTERMEDIATE_BUFFERING for a handle opened unbuffered.
bool opened_unbuffered(FileHandle file) {
    typedef LONG(WINAPI * QueryFile)(HANDLE, void*, void*, ULONG, ULONG);
    const ULONG file_mode_information = 16;
    const ULONG no_intermediate_buffering = 0x8;
    QueryFile query = reinterpret_cast<QueryFile>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
    if (query == nullptr) {
        ADD_FAILURE() << "no NtQueryInformationFile";
        return false;
    }
    ULONG_PTR status_block[2] = {};
    ULONG mode = 0;
    EXPECT_EQ(query(host::handle_of(file), status_block, &mode, sizeof mode, file_mode_information),
              0);
    return (mode & no_intermediate_buffering) != 0;
}

using ReadBack = TempDirTest;

TEST_F(ReadBack, OpensUnbufferedAndBufferedWhereRefused) {
    write_file(dir / "a", std::string(3000, 'a'));
    FileHandle file = NO_FILE;
    ASSERT_EQ(file_open_read(path("a").c_str(), &file, nullptr), 0);
    EXPECT_FALSE(opened_unbuffered(file));
    EXPECT_EQ(file_close(file), 0);

    ASSERT_EQ(file_open_read_back(path("a").c_str(), &file, nullptr), 0);
    EXPECT_TRUE(opened_unbuffered(file));
    char buffer[1000];
    std::uint32_t got = 0;
    EXPECT_EQ(file_read(file, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(file_close(file), 0);

    inject_fault(CALL_READ_BACK, 1, RT_OTHER);
    ASSERT_EQ(file_open_read_back(path("a").c_str(), &file, nullptr), 0);
    EXPECT_FALSE(opened_unbuffered(file));
    EXPECT_EQ(file_read(file, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(file_close(file), 0);
}

// Each file read back has a record of its own: two open at once are both
// read past the cache, each from its own block.
TEST_F(ReadBack, TwoOpenAtOnceBothUnbuffered) {
    const std::string first = std::string(300000, 'a') + "end of a";
    const std::string second = std::string(5000, 'b');
    write_file(dir / "a", first);
    write_file(dir / "b", second);
    FileHandle one = NO_FILE;
    FileHandle two = NO_FILE;
    ASSERT_EQ(file_open_read_back(path("a").c_str(), &one, nullptr), 0);
    ASSERT_EQ(file_open_read_back(path("b").c_str(), &two, nullptr), 0);
    EXPECT_TRUE(opened_unbuffered(one));
    EXPECT_TRUE(opened_unbuffered(two));
    EXPECT_EQ(read_in_pieces(two, {999}), second);
    EXPECT_EQ(read_in_pieces(one, {70000}), first);
    EXPECT_EQ(file_close(two), 0);
    EXPECT_EQ(file_close(one), 0);
}

// --- reading, seeking, identity ------------------------------------------------

using Files = TempDirTest;

// Sizes past 4 GiB: the seek is 64-bit, the search keeps the low 32 bits.
TEST_F(Files, LargeSparseFileMeasuredInFull) {
    const std::int64_t size = (std::int64_t{5} << 30) + 7;
    HANDLE handle = CreateFileA(path("big").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = size;
    ASSERT_TRUE(SetFilePointerEx(handle, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(handle));
    CloseHandle(handle);

    FileHandle file = NO_FILE;
    ASSERT_EQ(file_open_read(path("big").c_str(), &file, nullptr), 0);
    EXPECT_EQ(file_seek(file, 0, SEEK_FROM_END), size);
    EXPECT_EQ(file_seek(file, -7, SEEK_FROM_CURRENT), std::int64_t{5} << 30);
    EXPECT_EQ(file_close(file), 0);

    DirSearch search;
    DirEntry entry;
    ASSERT_TRUE(search_first(spec("big").c_str(), FILE_PASS_MASK, &search, &entry));
    EXPECT_EQ(entry.size, (1u << 30) + 7);
    search_close(&search);
}

// Names are found whatever their case, and a directory is never the file.
TEST_F(Files, SameFileWhateverTheCaseOfItsName) {
    write_file(dir / "a", "a");
    fs::create_directory(dir / "sub");
    FileHandle file = NO_FILE;
    FileFacts a = {};
    ASSERT_EQ(file_open_read(path("a").c_str(), &file, &a), 0);
    EXPECT_TRUE(file_is_same(a, path("A").c_str()));
    EXPECT_FALSE(file_is_same(a, path("sub").c_str()));
    EXPECT_EQ(file_close(file), 0);
}

// Opened for reading, a file's identity comes with its length and time: the
// volume's serial number and the file's index, as its path gives them.
TEST_F(Files, OpenedForReadingWithItsIdentity) {
    write_file(dir / "a", "abc");
    FileHandle file = NO_FILE;
    FileFacts facts = {};
    ASSERT_EQ(file_open_read(path("a").c_str(), &file, &facts), 0);
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    ASSERT_TRUE(path_identity(path("a").c_str(), &volume, &index));
    EXPECT_TRUE(facts.identity_known);
    EXPECT_EQ(facts.volume, volume);
    EXPECT_EQ(facts.index, index);
    EXPECT_EQ(facts.length, 3);
    EXPECT_EQ(file_close(file), 0);
}

// --- the table of system calls ---------------------------------------------------

// Win32 copies through the caller's buffer: no kernel copy of a range, no
// length given apart from the writes, and the host never asks for one.
using HostCopies = TempDirTest;

// A source with holes is copied whole, its length and its bytes, zeros where
// the holes lie: on this host the bytes go through the program's own
// buffer, and a file system that keeps holes gives them back as zeros.
TEST_F(HostCopies, ASourceWithHolesIsCopiedWhole) {
    const std::string head = "the first bytes";
    const std::string tail = "the last bytes";
    write_file(dir / "src", head);
    const std::uintmax_t length = std::uintmax_t{3} * 1024 * 1024 + 5;
    fs::resize_file(dir / "src", length - tail.size());
    {
        std::ofstream out(dir / "src", std::ios::binary | std::ios::app);
        out << tail;
    }
    ASSERT_EQ(fs::file_size(dir / "src"), length);
    StatusCode result;
    {
        ConsoleCapture capture;
        result = copy_file(path("src").c_str(), path("dst").c_str(), 0);
    }
    EXPECT_EQ(result, ST_OK);
    const std::string copy = read_file(dir / "dst");
    EXPECT_EQ(copy.size(), length);
    EXPECT_TRUE(copy == read_file(dir / "src"));
    EXPECT_EQ(copy.compare(0, head.size(), head), 0);
    EXPECT_EQ(copy.find_first_not_of('\0', head.size()), copy.size() - tail.size());
}

}  // namespace
