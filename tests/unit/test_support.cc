#include "test_support.h"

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
#include "platform/times.h"

#ifdef _WIN32
#include <windows.h>
#endif

fs::path make_temp_dir() {
    static std::mt19937_64 random_bits{std::random_device{}()};
    for (;;) {
        fs::path candidate = fs::temp_directory_path() /
                             ("mirvel-test-" + std::to_string(random_bits() % 1000000000));
        std::error_code error;
        if (fs::create_directory(candidate, error))
            return candidate;
    }
}

void remove_tree(const fs::path& path) {
    std::error_code error;
    // Read-only files would stop remove_all on Windows.
    for (auto it = fs::recursive_directory_iterator(path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path, error);
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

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
    for (bool more = search_first(spec.c_str(), mask, &search, &entry); more;
         more = search_next(&search, &entry))
        found.push_back(entry.name);
    search_close(&search);
    return found;
}

fs::file_time_type even_second_below(fs::file_time_type time) {
    using namespace std::chrono;
    auto seconds_only = time_point_cast<seconds>(time);
    if (seconds_only > time)
        seconds_only -= seconds(1);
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
    console_flush();
    captured = &text;
    system_calls.console_interactive = capture_is_interactive;
    system_calls.console_write = capture_output;
}

ConsoleCapture::~ConsoleCapture() {
    system_calls.console_interactive = host_system_calls().console_interactive;
    system_calls.console_write = host_system_calls().console_write;
    captured = nullptr;
}

FatTime fat(int year, int month, int day, int hour, int minute, int second) {
    return FatTime{static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
                   static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

FileFacts facts_of(const std::string& path) {
    FileFacts facts = {};
    FileHandle file = NO_FILE;
    EXPECT_EQ(file_open_read(path.c_str(), &file, &facts), 0) << path;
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
        done = std::min(length, done + chunk);
        char line[64];
        std::snprintf(line, sizeof line, "%.1f%%  \r",
                      static_cast<double>(done) * 100.0 / static_cast<double>(length));
        lines += line;
    }
    return lines;
}
