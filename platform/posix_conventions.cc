/*
 * Sorts shell words into options, markers and paths, and carries paths and text between the
 * program's form and the host's. present_arguments hands each word to present_argument until one
 * comes back as ARG_END_OF_OPTIONS, and from then on straight to path_argument. Both directions of
 * path conversion rest on swap_separators, which undoes itself when applied twice. utf8_from_dos
 * stands apart and works from its own table. Nothing is kept between calls.
 */
#include "platform/posix_conventions.h"

#include <cstring>

namespace {

// An option word as it stands: one or more groups of "/" and one character,
// neither a second "/" nor a blank.
bool is_slash_option_run(const std::string& argument) {
    // An odd length means a slash without its character, so "/" and "/a/" stay paths, while "/a/b"
    // counts as the options a and b.
    if (argument.size() < 2 || argument.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < argument.size(); i += 2) {
        // "/tmp" drops out here at i = 2, where "m" stands in place of a slash.
        if (argument[i] != '/' || argument[i + 1] == '/' || argument[i + 1] == ' ')
            return false;
    }
    return true;
}

// "-s", "-sv", "-s-v", and also "-dry" or "-x1", which the parser refuses:
// a dash followed by anything but a second dash.
bool is_dash_option_word(const std::string& argument) {
    return argument.size() >= 2 && argument[0] == '-' && argument[1] != '-';
}

// Every character but the slashes or dashes that introduce them.
std::string option_letters(const std::string& argument, char introducer) {
    std::string letters;
    for (char ch : argument) {
        // Case is kept, and only the given introducer is dropped: "-s-v" gives "sv", but "/-"
        // gives "-".
        if (ch != introducer)
            letters += ch;
    }
    return letters;
}

// "/" never stands in a POSIX name and "\" is the program's separator, so
// exchanging the two maps every host path to one program path and back.
std::string swap_separators(const char* path) {
    std::string swapped = path;
    // One pass changes each character at most once. Two replacements in turn would merge both
    // kinds: "a/b\c" has to become "a\b/c".
    for (char& ch : swapped) {
        if (ch == '/')
            ch = '\\';
        else if (ch == '\\')
            ch = '/';
    }
    return swapped;
}

std::string program_path(const std::string& argument) {
    return swap_separators(argument.c_str());
}

ProgramArgument path_argument(const std::string& argument) {
    const std::string path = program_path(argument);
    return ProgramArgument{ARG_PATH, path, path};
}

}  // namespace

ProgramArgument present_argument(const std::string& argument) {
    const std::string given = program_path(argument);
    // The exact words come before the general "--" test below, which would otherwise report
    // "--help" and "--version" as unknown options.
    if (argument == "--")
        return ProgramArgument{ARG_END_OF_OPTIONS, std::string(), given};
    if (argument == "--help")
        return ProgramArgument{ARG_OPTIONS, "H", given};
    if (argument == "--version")
        return ProgramArgument{ARG_VERSION, std::string(), given};
    if (argument.size() > 2 && argument[0] == '-' && argument[1] == '-')
        return ProgramArgument{ARG_UNKNOWN_OPTION, argument, given};
    if (is_slash_option_run(argument))
        return ProgramArgument{ARG_OPTIONS, option_letters(argument, '/'), given};
    if (is_dash_option_word(argument))
        return ProgramArgument{ARG_OPTIONS, option_letters(argument, '-'), given};
    // What no test claimed ends here, including "-" alone and the empty word, which becomes an
    // empty path.
    return path_argument(argument);
}

std::vector<ProgramArgument> present_arguments(const std::vector<std::string>& arguments) {
    std::vector<ProgramArgument> presented;
    presented.reserve(arguments.size());
    bool options_ended = false;
    for (const std::string& argument : arguments) {
        // The "--" itself is stored too, so the result matches the input in length and order. With
        // "-s", "--", "-x" the last word becomes the path "-x".
        presented.push_back(options_ended ? path_argument(argument) : present_argument(argument));
        options_ended = options_ended || presented.back().kind == ARG_END_OF_OPTIONS;
    }
    return presented;
}

std::string host_path(const char* path) {
    return swap_separators(path);
}

std::string from_host_path(const char* host) {
    return swap_separators(host);
}

// Code page 850, bytes 0x80 to 0xFF.
static const char16_t CP850_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

std::string utf8_from_dos(const char* dos_text) {
    std::string utf8;
    utf8.reserve(std::strlen(dos_text) + 8);
    for (const char* p = dos_text; *p; ++p) {
        // Where char is signed, a high byte would be negative, pass the test below and be copied
        // unconverted.
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            utf8 += static_cast<char>(byte);
            continue;
        }
        // The table's codes all lie below 0x10000, so two or three bytes are enough. Byte 0x82
        // reads entry 2, 0x00E9, and gives C3 A9; byte 0xC4 reads entry 68, 0x2500, and gives E2
        // 94 80.
        const unsigned code = CP850_HIGH[byte - 0x80];
        if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
        } else {
            utf8 += static_cast<char>(0xE0 | (code >> 12));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        }
        utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
    return utf8;
}
