#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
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
#include "platform/system_calls.h"
#include "platform/times.h"
#include "test_support.h"
#include "transfer/transfer.h"
#include "walk/walker.h"

// The runtime error table of the Win32 layer.
int runtime_error_from_win32(unsigned long error, bool creating);

namespace {

DWORD attributes_of(const std::string& path) {
    return GetFileAttributesA(path.c_str());
}

HANDLE open_attributes(const std::string& path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FILETIME write_time_of(const std::string& path) {
    FILETIME write = {};
    HANDLE handle = open_attributes(path, FILE_READ_ATTRIBUTES);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(GetFileTime(handle, nullptr, nullptr, &write));
    CloseHandle(handle);
    return write;
}

void set_write_time(const std::string& path, const FILETIME& write) {
    HANDLE handle = open_attributes(path, FILE_WRITE_ATTRIBUTES);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &write));
    CloseHandle(handle);
}

// The system time of a local wall-clock time.
FILETIME from_local(int year, int month, int day, int hour, int minute, int second,
                    int milliseconds = 0) {
    SYSTEMTIME parts = {};
    parts.wYear = static_cast<WORD>(year);
    parts.wMonth = static_cast<WORD>(month);
    parts.wDay = static_cast<WORD>(day);
    parts.wHour = static_cast<WORD>(hour);
    parts.wMinute = static_cast<WORD>(minute);
    parts.wSecond = static_cast<WORD>(second);
    parts.wMilliseconds = static_cast<WORD>(milliseconds);
    FILETIME local = {};
    FILETIME utc = {};
    EXPECT_TRUE(SystemTimeToFileTime(&parts, &local));
    EXPECT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    return utc;
}

bool same_time(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// --- errors ------------------------------------------------------------------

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

// A standard handle missing at start, or no longer valid, is replaced by
// one on the null device, so that no line is ever written into a file
// opened later; a valid one is left as it is.
TEST(StandardStreams, MissingOrInvalidHandlesAreOpenedOnTheNullDevice) {
    HANDLE kept_input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE kept_output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE kept_error = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE stale = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                                &stale, 0, FALSE, DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(CloseHandle(stale));
    // The stale one first: the null device opened for it may take its value.
    ASSERT_TRUE(SetStdHandle(STD_INPUT_HANDLE, stale));
    ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, nullptr));
    open_missing_standard_streams();
    for (const DWORD which : {STD_INPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE handle = GetStdHandle(which);
        EXPECT_NE(handle, nullptr) << which;
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << which;
        EXPECT_EQ(GetFileType(handle), static_cast<DWORD>(FILE_TYPE_CHAR)) << which;
        EXPECT_TRUE(CloseHandle(handle)) << which;
    }
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), kept_output);
    EXPECT_TRUE(SetStdHandle(STD_INPUT_HANDLE, kept_input));
    EXPECT_TRUE(SetStdHandle(STD_ERROR_HANDLE, kept_error));
}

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
    EXPECT_EQ(query(reinterpret_cast<HANDLE>(file_system_handle(file)), status_block, &mode,
                    sizeof mode, file_mode_information),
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

// --- destination files -------------------------------------------------------

using Destination = TempDirTest;

// A copy is written aside, hidden, and takes its name whole: a new one, or
// over the file there, which it replaces whatever its length.
TEST_F(Destination, CopyTakesANewNameOrReplacesTheFileThere) {
    const struct {
        const char* before;  // nullptr: no file yet
        const char* written;
    } cases[] = {{nullptr, "fresh"}, {"a longer old content", "ab"}, {"old", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        if (c.before != nullptr)
            write_file(dir / "dest", c.before);
        PendingFile pending;
        ASSERT_EQ(pending_create(path("dest").c_str(), nullptr, &pending), 0);
        EXPECT_NE(attributes_of(pending.temporary) & FILE_ATTRIBUTE_HIDDEN, 0u);
        std::uint32_t written = 0;
        const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(c.written));
        EXPECT_EQ(file_write(pending.file, c.written, length, &written), 0);
        EXPECT_EQ(written, length);
        if (c.before != nullptr) {
            EXPECT_EQ(read_file(dir / "dest"), c.before);
        }
        const PlaceMode mode = c.before != nullptr ? PLACE_REPLACE : PLACE_NEW;
        EXPECT_EQ(pending_place(&pending, path("dest").c_str(), mode), 0);
        pending_drop(&pending);
        EXPECT_EQ(read_file(dir / "dest"), c.written);
        EXPECT_EQ(attributes_of(path("dest")) & FILE_ATTRIBUTE_HIDDEN, 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        fs::remove(dir / "dest");
    }
}

// Without a replace, a name that is there stays the other file's, and the
// copy stays pending until it is dropped.
TEST_F(Destination, NewNameNeverTakenOverAFileThere) {
    write_file(dir / "dest", "keep me");
    PendingFile pending;
    ASSERT_EQ(pending_create(path("dest").c_str(), nullptr, &pending), 0);
    std::uint32_t written = 0;
    EXPECT_EQ(file_write(pending.file, "new", 3, &written), 0);
    EXPECT_EQ(pending_place(&pending, path("dest").c_str(), PLACE_NEW), RT_EXISTS);
    EXPECT_FALSE(pending.temporary.empty());
    EXPECT_FALSE(pending.close_failed);
    pending_drop(&pending);
    EXPECT_EQ(read_file(dir / "dest"), "keep me");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Windows refuses to replace such a file; Wine lets root through unless the
// layer checks for itself, on the final name before the copy takes it.
TEST_F(Destination, ReadOnlyHiddenOrSystemRefusedAndUntouched) {
    const DWORD kinds[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM};
    for (const DWORD kind : kinds) {
        SCOPED_TRACE(kind);
        const std::string dest = path("dest");
        write_file(dir / "dest", "keep me");
        set_write_time(dest, from_local(2003, 3, 3, 3, 3, 4));
        ASSERT_TRUE(SetFileAttributesA(dest.c_str(), kind));
        const DWORD attributes = attributes_of(dest);
        const FILETIME time = write_time_of(dest);

        FinalName found;
        EXPECT_EQ(final_name_check(dest.c_str(), nullptr, false, &found), RT_ACCESS);
        EXPECT_TRUE(found.exists);
        EXPECT_TRUE(found.regular);
        EXPECT_EQ(read_file(dir / "dest"), "keep me");
        EXPECT_EQ(attributes_of(dest), attributes);
        EXPECT_TRUE(same_time(write_time_of(dest), time));

        // Clearing every attribute, as /R does, lets the copy through.
        EXPECT_EQ(final_name_check(dest.c_str(), nullptr, true, &found), 0);
        ASSERT_TRUE(path_set_attributes(dest.c_str(), 0));
        EXPECT_EQ(attributes_of(dest) & kind, 0u);
        PendingFile pending;
        ASSERT_EQ(pending_create(dest.c_str(), nullptr, &pending), 0);
        EXPECT_EQ(pending_place(&pending, dest.c_str(), PLACE_REPLACE), 0);
        pending_drop(&pending);
        EXPECT_EQ(read_file(dir / "dest"), "");
        fs::remove(dir / "dest");
    }
}

// Read-only is set on its own: Wine cannot record other bits on a file that
// is already read-only unless it runs as root.
TEST_F(Destination, AttributesSetAndClearedAgain) {
    write_file(dir / "a", "a");
    const std::uint32_t special = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM;
    const std::uint32_t sets[] = {ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE, ATTR_READONLY};
    for (const std::uint32_t wanted : sets) {
        SCOPED_TRACE(wanted);
        std::uint32_t attributes = 0;
        ASSERT_TRUE(path_set_attributes(path("a").c_str(), wanted));
        ASSERT_TRUE(path_attributes(path("a").c_str(), &attributes));
        EXPECT_EQ(attributes & wanted, wanted);
        // Wine shows every plain file as archived; the others must go.
        ASSERT_TRUE(path_set_attributes(path("a").c_str(), 0));
        ASSERT_TRUE(path_attributes(path("a").c_str(), &attributes));
        EXPECT_EQ(attributes & special, 0u);
    }
}

// A copy takes its name by a rename, after /R has cleared the attributes of
// the file there: a dot-file (which Wine goes on reporting as hidden
// whatever is set), a hidden one and a read-only one are all replaced.
TEST_F(Destination, ClearedDotFileReplacedByTheCopy) {
    const std::string dest = path(".profile");
    const DWORD kinds[] = {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY};
    for (const DWORD kind : kinds) {
        SCOPED_TRACE(kind);
        write_file(dir / ".profile", "old");
        ASSERT_TRUE(SetFileAttributesA(dest.c_str(), kind));
        PendingFile pending;
        ASSERT_EQ(pending_create(dest.c_str(), nullptr, &pending), 0);
        std::uint32_t written = 0;
        EXPECT_EQ(file_write(pending.file, "new", 3, &written), 0);
        EXPECT_EQ(pending_place(&pending, dest.c_str(), PLACE_REPLACE_CLEARED), 0);
        pending_drop(&pending);
        EXPECT_EQ(read_file(dir / ".profile"), "new");
        EXPECT_EQ(attributes_of(dest) & FILE_ATTRIBUTE_READONLY, 0u);
        SetFileAttributesA(dest.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// Without /R a copy leaves a hidden file alone, a dot-file that is only
// reported as hidden too: the clearing of another file says nothing of it.
TEST_F(Destination, HiddenDotFileRefusedToACopy) {
    const std::string dest = path(".profile");
    write_file(dir / ".profile", "old");
    ASSERT_TRUE(SetFileAttributesA(dest.c_str(), FILE_ATTRIBUTE_HIDDEN));
    write_file(dir / "other", "x");
    ASSERT_TRUE(path_set_attributes(path("other").c_str(), 0));
    FinalName found;
    EXPECT_EQ(final_name_check(dest.c_str(), nullptr, false, &found), RT_ACCESS);
    EXPECT_EQ(read_file(dir / ".profile"), "old");
    SetFileAttributesA(dest.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// --- names and paths -----------------------------------------------------------

using Names = std::vector<std::string>;

// Names beyond any ANSI code page, as a photo folder holds them.
const char* const WIDE_NAMES[] = {
    "\xD0\x96\xD1\x83\xD0\xBA.jpg",  // Cyrillic
    "\xE5\x86\x99\xE7\x9C\x9F.jpg",  // CJK
    "\xF0\x9F\x98\x80.png",          // an emoji, two UTF-16 units
    "R\xC3\xA9sum\xC3\xA9.txt",      // Latin with accents
};

using WideNames = TempDirTest;

TEST_F(WideNames, FoundOpenedAndMadeUnderTheSameName) {
    for (const char* name : WIDE_NAMES)
        write_file(dir / fs::u8path(name), name);
    Names found = search_names(program_path(dir) + "\\*.*", 0x27);
    Names expected(std::begin(WIDE_NAMES), std::end(WIDE_NAMES));
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    for (const char* name : WIDE_NAMES) {
        SCOPED_TRACE(name);
        FileHandle file = NO_FILE;
        ASSERT_EQ(file_open_read(path(name).c_str(), &file, nullptr), 0);
        char bytes[64] = {};
        std::uint32_t got = 0;
        EXPECT_EQ(file_read(file, bytes, sizeof bytes, &got), 0);
        EXPECT_EQ(std::string(bytes, got), name);
        EXPECT_EQ(file_close(file), 0);
        EXPECT_TRUE(path_listed_as_itself(path(name).c_str()));

        const std::string copy = std::string("copy ") + name;
        PendingFile pending;
        ASSERT_EQ(pending_create(path(copy.c_str()).c_str(), nullptr, &pending), 0);
        EXPECT_EQ(pending_place(&pending, path(copy.c_str()).c_str(), PLACE_NEW), 0);
        pending_drop(&pending);
        EXPECT_TRUE(fs::exists(dir / fs::u8path(copy)));
        EXPECT_EQ(dir_create(path((copy + " dir").c_str()).c_str()), 0);
        EXPECT_TRUE(fs::is_directory(dir / fs::u8path(copy + " dir")));
    }
}

// 255 units is the longest name; in UTF-8 it takes up to three times as many
// bytes, and the entry holds them all. Under Wine the host's file system
// takes 255 bytes at most (Wine cuts a longer name short): then the longest
// of those.
TEST_F(WideNames, LongestNameComesWhole) {
    std::string name;
    for (const int letters : {251, 83}) {
        name.clear();
        for (int i = 0; i < letters; ++i)
            name += "\xE5\x86\x99";
        name += ".jpg";
        write_file(dir / fs::u8path(name), "x");
        const fs::path made = fs::directory_iterator(dir)->path();
        if (made.filename().u8string() == name)
            break;
        fs::remove(made);
    }
    EXPECT_EQ(search_names(program_path(dir) + "\\*.jpg", 0x27), Names{name});
    FileHandle file = NO_FILE;
    ASSERT_EQ(file_open_read(path(name.c_str()).c_str(), &file, nullptr), 0);
    EXPECT_EQ(file_close(file), 0);
}

// Names that the system would read as devices or trim are files like any
// other in their directory.
TEST_F(WideNames, NamesLikeDevicesOrWithTrailingDotsAreFiles) {
    for (const char* name : {"AUX.TXT", "nul", "end."}) {
        SCOPED_TRACE(name);
        PendingFile pending;
        ASSERT_EQ(pending_create(path(name).c_str(), nullptr, &pending), 0);
        std::uint32_t written = 0;
        EXPECT_EQ(
            file_write(pending.file, name, static_cast<std::uint32_t>(std::strlen(name)), &written),
            0);
        EXPECT_EQ(pending_place(&pending, path(name).c_str(), PLACE_NEW), 0);
        pending_drop(&pending);
        EXPECT_EQ(search_names(path(name), 0x27), Names{name});
        FileHandle file = NO_FILE;
        ASSERT_EQ(file_open_read(path(name).c_str(), &file, nullptr), 0);
        char bytes[16] = {};
        std::uint32_t got = 0;
        EXPECT_EQ(file_read(file, bytes, sizeof bytes, &got), 0);
        EXPECT_EQ(std::string(bytes, got), name);
        EXPECT_EQ(file_close(file), 0);
        // Only the long form reaches them again: the fixture's removal would
        // open the device.
        const std::wstring long_form = L"\\\\?\\" + (dir / name).wstring();
        EXPECT_TRUE(DeleteFileW(long_form.c_str()));
    }
}

using LongPaths = TempDirTest;

// Past 260 characters every call still reaches its file.
TEST_F(LongPaths, EveryCallPastTheOldLimit) {
    std::string deep = program_path(dir);
    while (deep.size() < 600) {
        deep += "\\" + std::string(120, 'L');
        ASSERT_EQ(dir_create(deep.c_str()), 0);
    }
    const std::string file_path = deep + "\\a.txt";
    PendingFile pending;
    ASSERT_EQ(pending_create(file_path.c_str(), nullptr, &pending), 0);
    std::uint32_t written = 0;
    EXPECT_EQ(file_write(pending.file, "deep", 4, &written), 0);
    EXPECT_TRUE(file_set_time(pending.file, fat(2020, 1, 2, 3, 4, 6)));
    EXPECT_EQ(pending_place(&pending, file_path.c_str(), PLACE_NEW), 0);
    pending_drop(&pending);
    FileHandle file = NO_FILE;
    // Asked while the file is open, as a copy asks of its source.
    FileFacts facts = {};
    ASSERT_EQ(file_open_read(file_path.c_str(), &file, &facts), 0);
    EXPECT_TRUE(file_is_same(facts, file_path.c_str()));
    EXPECT_EQ(file_close(file), 0);

    std::uint32_t attributes = 0;
    EXPECT_TRUE(path_attributes(deep.c_str(), &attributes));
    EXPECT_NE(attributes & ATTR_DIRECTORY, 0u);
    EXPECT_TRUE(path_set_attributes(file_path.c_str(), ATTR_READONLY));
    EXPECT_TRUE(path_attributes(file_path.c_str(), &attributes));
    EXPECT_NE(attributes & ATTR_READONLY, 0u);
    EXPECT_TRUE(path_set_attributes(file_path.c_str(), 0));
    EXPECT_EQ(search_names(deep + "\\*.TXT", 0x27), Names{"a.txt"});
    ASSERT_EQ(file_open_read((deep + "\\.\\..\\" + std::string(120, 'L') + "\\A.TXT").c_str(),
                             &file, nullptr),
              0);
    char bytes[8] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(file_read(file, bytes, sizeof bytes, &got), 0);
    EXPECT_EQ(std::string(bytes, got), "deep");
    EXPECT_EQ(file_close(file), 0);
}

// A name past 255 units has no place on any Windows file system.
TEST_F(LongPaths, NameTooLongForTheSystemIsSaidSo) {
    const std::string too_long = path(std::string(256, 'n').c_str());
    FileHandle file = NO_FILE;
    std::uint32_t attributes = 0;
    EXPECT_EQ(file_open_read(too_long.c_str(), &file, nullptr), ST_PATH_TOO_LONG);
    PendingFile pending;
    EXPECT_EQ(pending_create(too_long.c_str(), nullptr, &pending), ST_PATH_TOO_LONG);
    EXPECT_EQ(dir_create(too_long.c_str()), ST_PATH_TOO_LONG);
    EXPECT_FALSE(path_attributes(too_long.c_str(), &attributes));
    DirSearch search;
    DirEntry entry;
    int error = 0;
    EXPECT_FALSE(search_first((too_long + "\\*.*").c_str(), 0x37, &search, &entry, &error));
    EXPECT_EQ(error, ST_PATH_TOO_LONG);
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

// --- times -------------------------------------------------------------------

using Times = TempDirTest;

TEST_F(Times, RoundTripThroughTheLastWriteTime) {
    write_file(dir / "a", "a");
    const FatTime stamp = fat(2021, 6, 15, 13, 45, 58);
    PendingFile pending;
    ASSERT_EQ(pending_create(path("a").c_str(), nullptr, &pending), 0);
    EXPECT_TRUE(file_set_time(pending.file, stamp));
    EXPECT_EQ(pending_place(&pending, path("a").c_str(), PLACE_REPLACE), 0);
    pending_drop(&pending);
    EXPECT_TRUE(same_time(write_time_of(path("a")), from_local(2021, 6, 15, 13, 45, 58)));
    // Set by its path as well, the link or file there itself.
    EXPECT_TRUE(path_set_time(path("a").c_str(), fat(2022, 2, 2, 2, 2, 2)));
    EXPECT_TRUE(same_time(write_time_of(path("a")), from_local(2022, 2, 2, 2, 2, 2)));
    EXPECT_TRUE(path_set_time(path("a").c_str(), stamp));

    FileHandle file = NO_FILE;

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
        if (c.readable) {
            EXPECT_EQ(got.date, c.expected.date);
            EXPECT_EQ(got.time, c.expected.time);
        }
        EXPECT_EQ(file_close(file), 0);
    }
}

// --- directory search --------------------------------------------------------

struct Search : SearchTest {
    void SetUp() override {
        SearchTest::SetUp();
        // Made in an order of their own so the delivery order is the search's.
        const char* files[] = {"Zeta", "s.txt", "h.txt", "c.dat", "b.txt", "A.TXT", "_x.txt"};
        for (const char* name : files)
            write_file(dir / name, name);
        fs::create_directory(dir / "sub");
        fs::create_directory(dir / "hdir");
        SetFileAttributesA(path("h.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
        SetFileAttributesA(path("s.txt").c_str(), FILE_ATTRIBUTE_SYSTEM);
        SetFileAttributesA(path("hdir").c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    }
};

TEST_F(Search, DotEntriesFirstThenSortedWithoutCase) {
    // Letters compare as lower case: "_" (0x5F) stands before them.
    EXPECT_EQ(names("*.*", DIRECTORY_PASS_MASK),
              (Names{".", "..", "_x.txt", "A.TXT", "b.txt", "c.dat", "h.txt", "hdir", "s.txt",
                     "sub", "Zeta"}));
    EXPECT_EQ(names("*", DIRECTORY_PASS_MASK), names("*.*", DIRECTORY_PASS_MASK));
}

TEST_F(Search, PatternFiltersWithoutCase) {
    EXPECT_EQ(names("*.txt", FILE_PASS_MASK),
              (Names{"_x.txt", "A.TXT", "b.txt", "h.txt", "s.txt"}));
    EXPECT_EQ(names("?.TXT", FILE_PASS_MASK), (Names{"A.TXT", "b.txt", "h.txt", "s.txt"}));
    EXPECT_EQ(names("zeta", FILE_PASS_MASK), (Names{"Zeta"}));
    EXPECT_EQ(names("S*", DIRECTORY_PASS_MASK), (Names{"s.txt", "sub"}));
}

// The system's own matching would also take a name by its 8.3 alias, and
// reads a final dot its own way: the shared matcher decides.
TEST_F(Search, TheLongNameAloneMatches) {
    write_file(dir / "page.html", "l");
    write_file(dir / "page.htm", "s");
    write_file(dir / "README", "r");
    EXPECT_EQ(names("*.HTM", 0x27), Names{"page.htm"});
    EXPECT_EQ(names("*.", 0x27), (Names{"hdir", "README", "Zeta"}));
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((fs::path(dir) / "page.html").wstring().c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    const std::string alias = fs::path(found.cAlternateFileName).u8string();
    if (!alias.empty()) {
        SCOPED_TRACE(alias);
        EXPECT_EQ(names(alias.c_str(), 0x27), Names{});
    }
}

// Patterns the system reads by rules of its own are matched by the program
// alone, over every name.
TEST_F(Search, PatternsTheSystemReadsItsOwnWay) {
    EXPECT_EQ(names("zeta.", 0x27), Names{"Zeta"});
    EXPECT_EQ(names("..", 0x37), Names{".."});
    EXPECT_EQ(names("zeta ", 0x27), Names{});
    EXPECT_EQ(names("a/b", 0x27), Names{});
    DirSearch search;
    DirEntry entry;
    int error = -1;
    EXPECT_FALSE(
        search_first(spec(std::string(300, 'z').c_str()).c_str(), 0x37, &search, &entry, &error));
    EXPECT_EQ(error, 0);
}

TEST_F(Search, MaskLetsSpecialEntriesThroughByTheirBits) {
    const struct {
        std::uint32_t mask;
        Names expected;
    } cases[] = {
        // The file pass: directories only when hidden or system as well.
        {FILE_PASS_MASK, {"_x.txt", "A.TXT", "b.txt", "c.dat", "h.txt", "hdir", "s.txt", "Zeta"}},
        {0x21, {"_x.txt", "A.TXT", "b.txt", "c.dat", "Zeta"}},
        {0x04, {"_x.txt", "A.TXT", "b.txt", "c.dat", "s.txt", "Zeta"}},
        {0x10, {".", "..", "_x.txt", "A.TXT", "b.txt", "c.dat", "hdir", "sub", "Zeta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(names("*.*", c.mask), c.expected);
    }
}

TEST_F(Search, EntryCarriesSizeAttributesAndLocalTime) {
    write_file(dir / "sized", "12345");
    set_write_time(path("sized"), from_local(2004, 2, 29, 23, 58, 59));
    SetFileAttributesA(path("sized").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    const DirEntry sized = entry_for("sized");
    EXPECT_STREQ(sized.name, "sized");
    EXPECT_EQ(sized.reserved, 0u);
    EXPECT_EQ(sized.size, 5u);
    EXPECT_EQ(sized.attributes, ATTR_READONLY | ATTR_ARCHIVE);
    EXPECT_EQ(sized.date, fat(2004, 2, 29, 0, 0, 0).date);
    EXPECT_EQ(sized.time, fat(2004, 2, 29, 23, 58, 58).time);

    set_write_time(path("c.dat"), from_local(1970, 1, 2, 0, 0, 0));
    const DirEntry old = entry_for("c.dat");
    EXPECT_EQ(old.date, 0u);
    EXPECT_EQ(old.time, 0u);

    EXPECT_NE(entry_for("sub").attributes & ATTR_DIRECTORY, 0u);
    EXPECT_NE(entry_for("h.txt").attributes & ATTR_HIDDEN, 0u);
    EXPECT_NE(entry_for("s.txt").attributes & ATTR_SYSTEM, 0u);
}

TEST_F(Search, NothingFoundOrNoDirectoryIsFalse) {
    DirSearch search;
    DirEntry entry;
    EXPECT_FALSE(search_first(spec("*.none").c_str(), DIRECTORY_PASS_MASK, &search, &entry));
    search_close(&search);
    EXPECT_FALSE(
        search_first((path("absent") + "\\*.*").c_str(), DIRECTORY_PASS_MASK, &search, &entry));
    search_close(&search);
    // Only directories match, and the file pass's mask drops them.
    EXPECT_FALSE(search_first(spec("sub").c_str(), FILE_PASS_MASK, &search, &entry));
    search_close(&search);
}

// --- console and arguments ---------------------------------------------------

// Texts are DOS code page bytes, unchanged under 850 and 437; paths are
// UTF-8 and are shown in the console's code page, one "?" for each character
// it has no byte for. Other code pages: the end-to-end rows under chcp.
TEST(Console, TextsAsTheyArePathsInTheConsoleCodePage) {
    const UINT code_page = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : GetOEMCP();
    if (code_page != 437 && code_page != 850)
        GTEST_SKIP() << "console code page " << code_page;
    ConsoleCapture capture;
    console_text("Fichier non trouv\x82");
    console_bytes(": ", 2);
    console_path("C:\\dir\\caf\xC3\xA9.txt");
    console_bytes(" 100.0%  \r\n");
    // Cyrillic, a CJK letter, an emoji (two units), a lone surrogate.
    console_path("\xD0\x96\xE5\x86\x99\xF0\x9F\x98\x80\xED\xA0\x80!");
    EXPECT_EQ(capture.text,
              "Fichier non trouv\x82: C:\\dir\\caf\x82.txt 100.0%  \r\n"
              "????"
              "!");
}

using RedirectedConsole = TempDirTest;

// Redirected output is held in 4 KiB blocks and goes out, byte for byte, as
// each block fills and on a flush.
TEST_F(RedirectedConsole, WritesWholeBlocksUnchanged) {
    console_flush();
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE out = CreateFileA(path("out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, out));

    console_bytes("a\nb");
    const std::uintmax_t held = fs::file_size(dir / "out");
    const std::string long_piece(5000, 'x');
    console_bytes(long_piece.data(), long_piece.size());
    const std::uintmax_t one_block = fs::file_size(dir / "out");
    console_flush();
    const std::uintmax_t flushed = fs::file_size(dir / "out");

    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(out);
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(one_block, 4096u);
    EXPECT_EQ(flushed, 5003u);
    EXPECT_EQ(read_file(dir / "out"), "a\nb" + long_piece);
}

TEST(ProgramArguments, OwnFileThenWordsAsGiven) {
    char* argv[] = {const_cast<char*>("whatever"),
                    const_cast<char*>("*.TXT"),
                    const_cast<char*>("C:\\My Documents\\x"),
                    const_cast<char*>("/s/V"),
                    const_cast<char*>("a\"b"),
                    const_cast<char*>("")};
    const std::vector<ProgramArgument> arguments = program_arguments(6, argv).arguments;
    ASSERT_EQ(arguments.size(), 6u);
    char own_file[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, own_file, sizeof own_file);
    EXPECT_EQ(arguments[0].text, std::string(own_file, length));
    EXPECT_NE(arguments[0].text.find('\\'), std::string::npos);
    const char* const given[] = {"*.TXT", "C:\\My Documents\\x", "/s/V", "a\"b", ""};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(arguments[i].kind, ARG_WORDS);
        EXPECT_EQ(arguments[i].given, arguments[i].text);
        if (i > 0) {
            EXPECT_EQ(arguments[i].text, given[i - 1]);
        }
    }
}

TEST(PathHasDrivePrefix, DriveLetterAndColon) {
    EXPECT_TRUE(path_has_drive_prefix("c:n.txt"));
    EXPECT_TRUE(path_has_drive_prefix("Z:"));
    EXPECT_TRUE(path_has_drive_prefix("A:\\"));
    EXPECT_FALSE(path_has_drive_prefix("1:"));
    EXPECT_FALSE(path_has_drive_prefix(":"));
    EXPECT_FALSE(path_has_drive_prefix("C"));
    EXPECT_FALSE(path_has_drive_prefix(""));
    EXPECT_FALSE(path_has_drive_prefix("\\\\server"));
    // A name on a drive, in its current directory: ".\" goes after the drive.
    EXPECT_EQ(relative_to_current("c:n.txt"), "c:.\\n.txt");
}

// The root of a path: what a trailing separator may not be taken from.
TEST(PathRootLength, DriveShareOrSeparators) {
    const struct {
        const char* path;
        std::size_t root;
    } cases[] = {
        {"C:\\", 3},
        {"C:\\\\", 4},
        {"C:\\DATA\\", 3},
        {"C:", 0},
        {"C:DATA\\", 0},
        {"\\", 1},
        {"\\DATA\\", 1},
        {"DATA\\", 0},
        {"\\\\server\\share\\", 15},
        {"\\\\server\\share", 14},
        {"\\\\server\\share\\d\\", 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_root_length(c.path), c.root);
    }
}

// As GetFullPathNameW reads a typed path: a name a separator follows loses a
// final dot, the last name every trailing dot and blank; the rest of the
// path stays as typed.
TEST(TypedPath, NamesLoseWhatTheSystemDrops) {
    const struct {
        const char* typed;
        bool may_end_in_pattern;
        const char* read;
    } cases[] = {
        {"OUTDOT.", false, "OUTDOT"},
        {"OUTSP ", false, "OUTSP"},
        {"a . .", false, "a"},
        {"SRC.\\OUT", false, "SRC\\OUT"},
        {"A \\B", false, "A \\B"},
        {"OUTSP \\", false, "OUTSP \\"},
        {".\\OUT.", false, ".\\OUT"},
        {"..\\A.", false, "..\\A"},
        {"C:\\A.\\B.", false, "C:\\A\\B"},
        {"Z:OUTDOT.", false, "Z:OUTDOT"},
        {"\\\\server\\share.\\d.", false, "\\\\server\\share.\\d"},
        {"A\\...", false, "A\\"},
        {"SRC.\\*.", true, "SRC\\*."},
        {"SRC\\A.", true, "SRC\\A"},
        {"DST\\*.", false, "DST\\*"},
        {".", false, "."},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        char path[64];
        std::strcpy(path, c.typed);
        typed_path_as_system_reads_it(path, c.may_end_in_pattern);
        EXPECT_STREQ(path, c.read);
    }
}

// --- working space -----------------------------------------------------------

constexpr std::uint32_t MIB = 1024 * 1024;

// Takes half the working space as the chunk loop does, touches both ends of
// it, and measures again below it.
__attribute__((noinline)) std::uint32_t measure_below_half_of(std::uint32_t work) {
    volatile char* buffer = static_cast<volatile char*>(__builtin_alloca(work / 2));
    buffer[0] = 1;
    buffer[work / 2 - 1] = 1;
    return work_space_free() + static_cast<std::uint32_t>(buffer[0] + buffer[work / 2 - 1] - 2);
}

TEST(WorkSpace, FreePartOfTheOneMibStack) {
    const std::uint32_t work = work_space_free();
    EXPECT_LT(work, MIB);
    EXPECT_GT(work, MIB - 128 * 1024);
    const std::uint32_t below = measure_below_half_of(work);
    EXPECT_LE(below, work - work / 2);
    EXPECT_GT(below, work - work / 2 - 16 * 1024);
}

DWORD WINAPI measure_on_thread(void* result) {
    *static_cast<std::uint32_t*>(result) = work_space_free();
    return 0;
}

// Each thread measures its own stack (Wine gives no thread less than 1 MiB).
TEST(WorkSpace, EachThreadMeasuresItsOwnStack) {
    std::uint32_t result = 0;
    HANDLE thread = CreateThread(nullptr, 4 * MIB, measure_on_thread, &result,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_LT(result, 4 * MIB);
    EXPECT_GT(result, 3 * MIB);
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

// A batch file sees ERRORLEVEL 2, as for a run with problems.
TEST(StopRequestDeathTest, TheRunEndsWithStatusTwo) {
    EXPECT_EXIT(
        {
            simulate_stop_request();
            process_end_interrupted();
        },
        testing::ExitedWithCode(2), "");
    forget_stop_request();
}

}  // namespace
