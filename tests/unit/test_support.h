// Fixtures shared by the unit tests: real temporary trees made with
// std::filesystem, and paths in the program's own form.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/pending_file.h"
#include "platform/times.h"
#include "transfer/transfer.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

// Whether the search gives each entry's size: the POSIX search reads only
// the listing's types (dir_search.h).
#ifdef _WIN32
constexpr bool SEARCH_GIVES_SIZES = true;
#else
constexpr bool SEARCH_GIVES_SIZES = false;
#endif

// The search masks of the walker's two passes.
constexpr std::uint32_t FILE_PASS_MASK = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
constexpr std::uint32_t DIRECTORY_PASS_MASK = FILE_PASS_MASK | ATTR_DIRECTORY;

// Where a file open for reading stands, moved as the tests ask: the
// program itself only ever reads a file from its start to its end.
constexpr int SEEK_FROM_START = 0;
constexpr int SEEK_FROM_CURRENT = 1;
constexpr int SEEK_FROM_END = 2;
// Returns the new position, or -1.
std::int64_t file_seek(FileHandle file, std::int64_t offset, int origin);

// Deletes a file that is not open, through the table of system calls as
// the copies' own removals go.
int file_remove(const char* path);

// A fresh empty directory under the system's temporary directory.
fs::path make_temp_dir();
void remove_tree(const fs::path& path);

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);
// The rest of an open file through file_read, in pieces of the sizes given,
// then the last size again until the end.
std::string read_in_pieces(FileHandle file, const std::vector<std::uint32_t>& sizes);

// A host path as the program's logic writes it ("\" separators, UTF-8).
std::string program_path(const fs::path& path);

// Names as a search delivers them, in order.
using Names = std::vector<std::string>;

// The names a directory search of `spec` delivers with `mask`, in order.
std::vector<std::string> search_names(const std::string& spec, std::uint32_t mask);

// The last-write time a copy carries: rounded down to an even second.
fs::file_time_type even_second_below(fs::file_time_type time);

// Captures what the program prints for as long as it lives.
struct ConsoleCapture {
    std::string text;
    ConsoleCapture();
    ~ConsoleCapture();
};

// A test with a fresh temporary directory of its own and no faults left
// behind; names inside it in the program's form ("sub\\a" is a in sub).
struct TempDirTest : testing::Test {
    fs::path dir;
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override {
        clear_faults();
        remove_tree(dir);
    }
    std::string path(const char* name) const { return program_path(dir) + "\\" + name; }
    std::string spec(const char* pattern) const { return program_path(dir) + "\\" + pattern; }
};

// A temporary directory searched the way the walker searches it.
struct SearchTest : TempDirTest {
    // The names a search of `pattern` in the directory delivers, in order.
    std::vector<std::string> names(const char* pattern, std::uint32_t mask) const {
        return search_names(spec(pattern), mask);
    }

    // What the search says of one entry.
    DirEntry entry_for(const char* name) const {
        DirEntry entry = {};
        DirSearch search;
        EXPECT_TRUE(search_first(spec(name).c_str(), DIRECTORY_PASS_MASK, &search, &entry));
        search_close(&search);
        return entry;
    }
};

// What opening `path` (program form) for reading learns of it; the time
// read, when known. Fails the test when it cannot be opened. The file is
// closed again, so its identity is not for file_is_same: on Win32 that is
// read from the file while it is open.
FileFacts facts_of(const std::string& path);
bool time_of(const std::string& path, FatTime* time);

// The progress lines of a copy of `length` bytes in chunks of `chunk`, as
// printf writes them.
std::string copy_progress(std::int64_t length, std::int64_t chunk);

// A FAT date and time from its fields.
FatTime fat(int year, int month, int day, int hour, int minute, int second);

// Sets an environment variable as the program reads it; null removes it.
void set_environment(const char* name, const char* value);

#ifdef _WIN32
// A file's last-write time as the system keeps it, read and set by its path.
FILETIME write_time_of(const std::string& path);
void set_write_time(const std::string& path, const FILETIME& write);
// The system time of a local wall-clock time.
FILETIME from_local(int year, int month, int day, int hour, int minute, int second,
                    int milliseconds = 0);
bool same_time(const FILETIME& a, const FILETIME& b);
#endif

// A copy of `bytes` made as the program makes one: written aside, then
// named `path` (program form). The first error; a copy that failed is
// dropped.
int place_copy(const std::string& path, PlaceMode mode, const std::string& bytes = "",
               const FileFacts* model = nullptr);

#ifndef _WIN32
// A file's modification time: read in whole seconds, set to the nanosecond.
std::time_t mtime_of(const fs::path& path);
void set_mtime(const fs::path& path, std::time_t seconds, long nanoseconds = 0);
// The instant of a wall-clock time: local, by the zone's rules, or UTC.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second);
std::time_t utc_time(int year, int month, int day, int hour, int minute, int second);
#endif

// --- one file's transfer -------------------------------------------------------

// With 40000 bytes of working space a copy moves 20000 bytes a chunk and a
// compare 10000, so a few tens of kilobytes give several chunks.
constexpr std::uint32_t PINNED_WORK_SPACE = 40000;

// What the working-space probe answers while a transfer test pins it.
extern std::uint32_t pinned_work_space;
std::uint32_t pinned_probe();

// Bytes that differ from chunk to chunk and hold zeros.
std::string pattern(std::size_t length);
inline const std::string ONE_CHUNK = pattern(1000);
inline const std::string FIVE_CHUNKS = pattern(50000);  // copy: three chunks

// The console bytes for `expected`, written with DOS texts and with <S> and
// <D> standing for the source and destination paths.
std::string host_output(const std::string& expected, const std::string& source,
                        const std::string& destination);

struct TransferOutcome {
    StatusCode result;
    std::string output;
};

// What transfer_file returns and prints.
TransferOutcome run_transfer(const std::string& source, const std::string& destination,
                             std::uint32_t flags);

// A last-write time on an odd second and a half, a day back.
fs::file_time_type odd_second_time();

// Two files a.txt and b.txt of a fresh directory, and the working space
// pinned; no faults left behind.
struct TransferTest : testing::Test {
    void SetUp() override {
        dir = make_temp_dir();
        source_file = dir / "a.txt";
        destination_file = dir / "b.txt";
        source = program_path(source_file);
        destination = program_path(destination_file);
        saved_probe = system_calls.work_space;
        pinned_work_space = PINNED_WORK_SPACE;
        system_calls.work_space = pinned_probe;
    }
    void TearDown() override {
        clear_faults();
        system_calls.work_space = saved_probe;
        remove_tree(dir);
    }

    fs::path dir;
    fs::path source_file;
    fs::path destination_file;
    std::string source;  // the same files as the program names them
    std::string destination;
    std::uint32_t (*saved_probe)() = nullptr;
};

// Nothing but the files a test made itself: no copy left without its name.
void expect_only_named_files(const fs::path& directory);
