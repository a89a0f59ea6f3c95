// Fixtures shared by the unit tests: real temporary trees made with
// std::filesystem, and paths in the program's own form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh empty directory under the system's temporary directory.
fs::path make_temp_dir();
void remove_tree(const fs::path& path);

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);

// A host path as the program's logic writes it ("\" separators).
std::string program_path(const fs::path& path);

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
