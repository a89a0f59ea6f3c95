// The names of copies being written, beside their final names: hidden,
// short enough for any directory, drawn anew for each try.
#pragma once

#include <cstdint>
#include <string>

// How a host's temporary names look: a prefix and `letters` characters of
// `alphabet` (36 of them).
struct TemporaryNameForm {
    const char* prefix;
    int letters;
    const char* alphabet;
};

// Names taken by chance before one is free: each try is a new draw.
constexpr int TEMPORARY_TRIES = 64;

// A draw from the moment, the process, the copy's own record and the try:
// two threads, two runs or two tries never draw alike by design, and the
// exclusive create settles what chance leaves.
std::uint64_t temporary_seed(std::uint64_t moment, std::uint64_t process, const void* record,
                             int attempt);

// `directory` (the final name's directory part, its separator included, or
// empty), then the form's prefix and letters drawn from `seed`.
std::string temporary_name(const std::string& directory, const TemporaryNameForm& form,
                           std::uint64_t seed);
