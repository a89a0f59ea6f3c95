// What the Win32 layer needs between the program's paths and the system's:
// UTF-8 inside the program, UTF-16 for the wide-character API, and the long
// form of a path ("\\?\" and an absolute path), which no 260-character limit
// and no renaming of the system's own reaches. Pure string functions, used by
// the Win32 platform files and tested on every host.
#pragma once

#include <cstddef>
#include <string>

// UTF-8 from UTF-16 units. An unpaired surrogate, which a Win32 name may
// hold, takes the three bytes its number would take (the generalised form of
// UTF-8), so that every name comes back to the same units.
template <typename Unit>
std::string utf8_from_utf16(const Unit* units, std::size_t count);

// UTF-16 units from UTF-8, the inverse of utf8_from_utf16. A byte that starts
// no well-formed sequence stands for U+FFFD.
template <typename Unit>
std::basic_string<Unit> utf16_from_utf8(const char* text);

// The longest name and the longest path that Win32 file systems take, in
// UTF-16 units.
constexpr std::size_t WIN32_NAME_UNITS = 255;
constexpr std::size_t WIN32_PATH_UNITS = 32767;

// True when a path in long form has a name longer than one can be, or is
// itself longer than the system takes.
template <typename Unit>
bool too_long_for_win32(const std::basic_string<Unit>& long_path);

// The absolute path a start gives: what GetFullPathNameW answers for "." (the
// current directory), "X:" (the current directory of drive X) or "\" (the
// root of the current drive). Tests give their own.
typedef std::string (*ResolveStart)(const std::string& start);

// The long form of a path of the program: "\\?\X:\..." or
// "\\?\UNC\server\share\...", with "/" read as "\", empty and "." names
// dropped and ".." taking back the name before it (never the root). Every
// other name stays as it is, trailing dots and blanks and device words
// included, so that the path reaches the very name the directory search gave.
// The empty path, a path that already starts with "\\?\" or "\\.\", and a
// server without a share are returned unchanged.
std::string long_path(const char* path, ResolveStart resolve);

// --- implementation ------------------------------------------------------------

namespace wide_detail {

void append_utf8(std::string* out, unsigned code);
// The next code point of `text` at `*at`; advances past it.
unsigned next_code_point(const char* text, std::size_t* at);

}  // namespace wide_detail

template <typename Unit>
std::string utf8_from_utf16(const Unit* units, std::size_t count) {
    static_assert(sizeof(Unit) == 2, "UTF-16 units");
    std::string out;
    out.reserve(count + count / 2);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned code = static_cast<unsigned>(units[i]) & 0xFFFF;
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < count) {
            const unsigned low = static_cast<unsigned>(units[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        wide_detail::append_utf8(&out, code);
    }
    return out;
}

template <typename Unit>
std::basic_string<Unit> utf16_from_utf8(const char* text) {
    static_assert(sizeof(Unit) == 2, "UTF-16 units");
    std::basic_string<Unit> out;
    std::size_t at = 0;
    while (text[at] != '\0') {
        const unsigned code = wide_detail::next_code_point(text, &at);
        if (code >= 0x10000) {
            out.push_back(static_cast<Unit>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<Unit>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<Unit>(code));
        }
    }
    return out;
}

template <typename Unit>
bool too_long_for_win32(const std::basic_string<Unit>& long_path) {
    if (long_path.size() > WIN32_PATH_UNITS)
        return true;
    // "\\?\" first: its names are the ones after it.
    const bool prefixed = long_path.size() >= 4 && long_path[0] == '\\' && long_path[1] == '\\' &&
                          long_path[2] == '?' && long_path[3] == '\\';
    std::size_t name_start = prefixed ? 4 : 0;
    for (std::size_t i = name_start; i <= long_path.size(); ++i) {
        if (i == long_path.size() || long_path[i] == '\\') {
            if (i - name_start > WIN32_NAME_UNITS)
                return true;
            name_start = i + 1;
        }
    }
    return false;
}
