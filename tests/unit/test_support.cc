/*
 * Gives the unit tests real files to work on, and ways to set up and check what the platform layer
 * does with them. Paths made with std::filesystem pass through program_path before they reach the
 * platform calls, and results come back as plain strings, times and error codes. Two pieces of
 * state are shared by the whole process: the string the console output is diverted to, and the
 * working space the probe answers. Both take effect through function pointers in the system_calls
 * table, so whoever replaces an entry has to put it back before the next test. Most failures here
 * are noted with EXPECT, so the caller carries on after them.
 */
#include "test_support.h"

#ifdef _WIN32
#include "platform/host-win32.h"
#else
#include <unistd.h>

#include "platform/host-posix.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/console.h"
#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/fault.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/pending_file.h"
#include "platform/posix_conventions.h"
#include "platform/system_calls.h"
#include "platform/times.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

fs::path make_temp_dir() {
    // One generator serves the whole process, so successive calls draw different numbers; the
    // random seed keeps test programs running side by side apart.
    static std::mt19937_64 random_bits{std::random_device{}()};
    for (;;) {
        fs::path candidate = fs::temp_directory_path() /
                             ("mirvel-test-" + std::to_string(random_bits() % 1000000000));
        std::error_code error;
        // True only when this call made the directory. A name that already exists gives false and
        // another number is drawn, so two tests never share a tree.
        if (fs::create_directory(candidate, error))
            return candidate;
    }
}

void remove_tree(const fs::path& path) {
    // The error_code overloads report trouble here instead of throwing, so a teardown that cannot
    // delete something does not end in an exception.
    std::error_code error;
    // Read-only files would stop remove_all on Windows.
    for (auto it = fs::recursive_directory_iterator(path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path, error);
}

void write_file(const fs::path& path, const std::string& bytes) {
    // Binary mode keeps "\n" from becoming "\r\n" on Windows, where tests compare exact bytes and
    // lengths. The stream closes on return, so the file is complete before the caller opens it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // An empty file sets the failure bit on the string stream, which does no harm: str() still
    // gives the empty string.
    bytes << in.rdbuf();
    return bytes.str();
}

// A read shorter than asked marks the end. With sizes {3, 5} a 10-byte file is read as 3, 5 and 2
// bytes; an 8-byte file takes a third read that yields 0. The list must not be empty, and its last
// size must be above zero, or no read could ever come up short.
std::string read_in_pieces(FileHandle file, const std::vector<std::uint32_t>& sizes) {
    std::string bytes;
    std::vector<char> buffer(*std::max_element(sizes.begin(), sizes.end()));
    for (std::size_t i = 0;; ++i) {
        const std::uint32_t size = sizes[i < sizes.size() ? i : sizes.size() - 1];
        std::uint32_t got = 0;
        EXPECT_EQ(file_read(file, buffer.data(), size, &got), 0);
        bytes.append(buffer.data(), got);
        if (got < size)
            return bytes;
    }
}

// UTF-8 on Win32 as on POSIX; on POSIX "/" and "\" exchange places, as the
// platform layer does.
std::string program_path(const fs::path& path) {
    // Each character is looked at once, so one just exchanged is not turned back. On POSIX
    // "/tmp/a" becomes "\tmp\a", and a backslash inside a file name becomes "/".
    std::string text = path.u8string();
    for (char& ch : text) {
        if (ch == '/')
            ch = '\\';
#ifndef _WIN32
        else if (ch == '\\')
            ch = '/';
#endif
    }
    return text;
}

std::vector<std::string> search_names(const std::string& spec, std::uint32_t mask) {
    std::vector<std::string> found;
    DirSearch search;
    DirEntry entry;
    // The entry is filled anew by each step, so its name is copied out before the next one. The
    // search is closed even when the first call finds nothing.
    for (bool more = search_first(spec.c_str(), mask, &search, &entry); more;
         more = search_next(&search, &entry))
        found.push_back(entry.name);
    search_close(&search);
    return found;
}

fs::file_time_type even_second_below(fs::file_time_type time) {
    using namespace std::chrono;
    // The cast cuts toward zero, which for times before the clock's epoch is upward: -7.5 s
    // becomes -7 and has to be stepped back to -8. A time of 7.5 s becomes 7, then 6.
    auto seconds_only = time_point_cast<seconds>(time);
    if (seconds_only > time)
        seconds_only -= seconds(1);
    // The remainder of a negative odd count is -1, so the test is against 0 and not for 1.
    if (seconds_only.time_since_epoch().count() % 2 != 0)
        seconds_only -= seconds(1);
    return fs::file_time_type(seconds_only);
}

namespace {

// Where the console's output goes while a capture is on.
std::string* captured = nullptr;

bool capture_is_interactive() {
    return true;
}

void capture_output(const char* bytes, std::size_t length) {
    captured->append(bytes, length);
}

}  // namespace

// An interactive console is written at once: nothing waits in the block.
ConsoleCapture::ConsoleCapture() {
    // Output still waiting from before the capture goes to the real console first; otherwise it
    // would turn up in text. The target string is set before the table points at capture_output,
    // which uses it without a check.
    console_flush();
    captured = &text;
    system_calls.console_interactive = capture_is_interactive;
    system_calls.console_write = capture_output;
}

// The host's own functions are put back, not those found at construction, so captures do not nest:
// the end of an inner one would end the outer one too.
ConsoleCapture::~ConsoleCapture() {
    system_calls.console_interactive = host_system_calls().console_interactive;
    system_calls.console_write = host_system_calls().console_write;
    captured = nullptr;
}

// The date holds years since 1980 from bit 9, the month from bit 5 and the day below; the time
// holds hours from bit 11, minutes from bit 5 and half seconds. 2021-06-15 gives 0x52CF and
// 13:45:22 gives 0x6DAB. Fields are not checked, which lets tests build impossible stamps such as
// month 13 or hour 24.
FatTime fat(int year, int month, int day, int hour, int minute, int second) {
    return FatTime{static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
                   static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

FileFacts facts_of(const std::string& path) {
    FileFacts facts = {};
    FileHandle file = NO_FILE;
    EXPECT_EQ(file_open_read(path.c_str(), &file, &facts), 0) << path;
    // The expectation above does not stop the function, so a failed open still arrives here with
    // nothing to close.
    if (file != NO_FILE)
        (void)file_close(file);  // only read, or its test is done
    return facts;
}

bool time_of(const std::string& path, FatTime* time) {
    const FileFacts facts = facts_of(path);
    *time = facts.time;
    return facts.time_known;
}

void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value);
#else
    // setenv needs a real string, so removal takes its own call on POSIX; the Win32 call removes
    // the variable itself when given null.
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// The progress lines of a copy of `length` bytes in chunks of `chunk`, as
// printf writes them.
std::string copy_progress(std::int64_t length, std::int64_t chunk) {
    std::string lines;
    for (std::int64_t done = 0; done < length;) {
        // The last chunk is cut to the length, so the final line is 100.0%. For 50000 bytes in
        // chunks of 20000 the lines show 40.0, 80.0 and 100.0. A length of 0 gives no lines, and
        // the chunk must be above zero for the loop to advance.
        done = std::min(length, done + chunk);
        char line[64];
        std::snprintf(line, sizeof line, "%.1f%%  \r",
                      static_cast<double>(done) * 100.0 / static_cast<double>(length));
        lines += line;
    }
    return lines;
}

#ifdef _WIN32
namespace {

HANDLE open_attributes(const std::string& path, DWORD access) {
    // Backup semantics let CreateFileA open a directory as well as a file.
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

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
    // The null arguments leave the creation and access times as they are.
    EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &write));
    CloseHandle(handle);
}

FILETIME from_local(int year, int month, int day, int hour, int minute, int second,
                    int milliseconds) {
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
#endif

int place_copy(const std::string& path, PlaceMode mode, const std::string& bytes,
               const FileFacts* model) {
    // Each step runs only while error is 0, so the value returned is that of the first failure.
    // Empty bytes skip the write and place an empty file.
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

#ifndef _WIN32
std::time_t mtime_of(const fs::path& path) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mtim.tv_sec;
}

void set_mtime(const fs::path& path, std::time_t seconds, long nanoseconds) {
    // The first element is the access time, left alone by UTIME_OMIT; the second is the
    // modification time.
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

namespace {

std::tm fields_of(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value makes mktime work out from the zone's rules whether summer time applies at
    // that date.
    fields.tm_isdst = -1;
    return fields;
}

}  // namespace

// The answer depends on the zone in force at the call, so a test that changes TZ must do so first.
std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields = fields_of(year, month, day, hour, minute, second);
    return std::mktime(&fields);
}

std::time_t utc_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm fields = fields_of(year, month, day, hour, minute, second);
    return timegm(&fields);
}
#endif

std::uint32_t pinned_work_space = PINNED_WORK_SPACE;

std::uint32_t pinned_probe() {
    return pinned_work_space;
}

// Multiplying by 7 alone would repeat every 256 bytes. Adding i / 251 shifts the sequence: byte 0
// is 0, while byte 256 is 1793 & 0xFF, which is 1.
std::string pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

namespace {

// The search resumes after the inserted text, so a replacement that contains the sought text is
// not replaced again without end.
void replace_all(std::string* text, const std::string& from, const std::string& to) {
    for (std::size_t at = text->find(from); at != std::string::npos;
         at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

}  // namespace

std::string host_output(const std::string& expected, const std::string& source,
                        const std::string& destination) {
#ifdef _WIN32
    std::string text = expected;
    const std::string& shown_source = source;
    const std::string& shown_destination = destination;
#else
    // The DOS text is converted while it still holds the placeholders, so the paths put in later
    // do not go through that conversion.
    std::string text = utf8_from_dos(expected.c_str());
    std::string shown_source = host_path(source.c_str());
    std::string shown_destination = host_path(destination.c_str());
#endif
    replace_all(&text, "<S>", shown_source);
    replace_all(&text, "<D>", shown_destination);
    return text;
}

TransferOutcome run_transfer(const std::string& source, const std::string& destination,
                             std::uint32_t flags) {
    ConsoleCapture capture;
    const StatusCode result = transfer_file(source.c_str(), destination.c_str(), flags);
    return {result, capture.text};
}

fs::file_time_type odd_second_time() {
    using namespace std::chrono;
    // The file clock's epoch lies an even number of seconds from 1970 on
    // both hosts, so the parity is that of the FAT seconds.
    auto seconds_only = time_point_cast<seconds>(fs::file_time_type::clock::now()) - hours(24);
    if (seconds_only.time_since_epoch().count() % 2 == 0)
        seconds_only += seconds(1);
    // The half second is added last. even_second_below then takes off exactly 1.5 s, so a test can
    // tell a rounded time from one carried over unchanged.
    return fs::file_time_type(seconds_only) + milliseconds(500);
}

void expect_only_named_files(const fs::path& directory) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix; the same text further into a name is accepted.
        EXPECT_NE(name.rfind(".~mv", 0), 0u) << "left behind: " << name;
        EXPECT_NE(name.rfind("~MV", 0), 0u) << "left behind: " << name;
    }
}

std::int64_t file_seek(FileHandle file, std::int64_t offset, int origin) {
#ifdef _WIN32
    const DWORD method = origin == SEEK_FROM_END       ? FILE_END
                         : origin == SEEK_FROM_CURRENT ? FILE_CURRENT
                                                       : FILE_BEGIN;
    LARGE_INTEGER distance;
    LARGE_INTEGER position;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(host::handle_of(file), distance, &position, method))
        return -1;
    return position.QuadPart;
#else
    const int whence = origin == SEEK_FROM_END       ? SEEK_END
                       : origin == SEEK_FROM_CURRENT ? SEEK_CUR
                                                     : SEEK_SET;
    // lseek itself returns -1 on failure, matching the Win32 branch. An offset of 0 from the
    // current position reports where the file stands without moving it.
    return lseek(descriptor(file), static_cast<off_t>(offset), whence);
#endif
}

int file_remove(const char* path) {
    // The table entry is looked up at the call, so a replacement in force at that moment is what
    // runs.
    return system_calls.unlink(path, NO_DIRECTORY);
}
