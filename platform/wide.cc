/*
 * Encodes and decodes single UTF-8 code points for the header's templates, and builds the long
 * form of a path. long_path first asks absolute_root to split a path into root and remainder; when
 * the path is not absolute, the caller's resolve function supplies a base that is split the same
 * way. split_names gathers the names of base and path in one list, and joined writes them behind
 * the root. No state outlives a call.
 */
#include "platform/wide.h"

#include <cstring>
#include <vector>

namespace wide_detail {

void append_utf8(std::string* out, unsigned code) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        // Surrogates are not singled out, so a lone 0xD800 becomes ED A0 80, which next_code_point
        // reads back as 0xD800.
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Sequences are taken only in their shortest form and below U+110000; a
// surrogate's own three bytes are taken too (see utf8_from_utf16).
unsigned next_code_point(const char* text, std::size_t* at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text) + *at;
    const unsigned lead = p[0];
    // A NUL would count as a character and move the position beyond the text, so the caller has to
    // stop at the NUL itself, as utf16_from_utf8 does.
    if (lead < 0x80) {
        *at += 1;
        return lead;
    }
    std::size_t length = 0;
    unsigned code = 0;
    unsigned minimum = 0;
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start an overlong one;
    // all of these fall to the last branch.
    if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        *at += 1;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A failure skips the lead byte alone, so the byte that broke the sequence is read afresh:
        // E2 41 gives U+FFFD and then "A".
        if ((p[i] & 0xC0) != 0x80) {  // also the NUL at the end
            *at += 1;
            return 0xFFFD;
        }
        code = (code << 6) | (p[i] & 0x3F);
    }
    // E0 80 80 adds up to 0, below the minimum of 0x800, and F4 90 80 80 to 0x110000; both are
    // refused.
    if (code < minimum || code >= 0x110000) {
        *at += 1;
        return 0xFFFD;
    }
    *at += length;
    return code;
}

}  // namespace wide_detail

namespace {

bool is_separator(char ch) {
    return ch == '\\' || ch == '/';
}

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool is_drive_letter(char ch) {
    // Setting bit 0x20 folds upper case onto lower, and no character other than an ASCII letter
    // lands between "a" and "z".
    const char lower = static_cast<char>(ch | 0x20);
    return lower >= 'a' && lower <= 'z';
}

// Adds the names of `text` to `names`: empty ones and "." are dropped,
// ".." takes back the name before it.
void split_names(const char* text, std::vector<std::string>* names) {
    const char* p = text;
    while (*p != '\0') {
        while (is_separator(*p))
            ++p;
        const char* start = p;
        while (*p != '\0' && !is_separator(*p))
            ++p;
        if (p == start)
            continue;
        const std::string name(start, static_cast<std::size_t>(p - start));
        if (name == ".")
            continue;
        if (name == "..") {
            // At the root there is nothing to take back and ".." is simply dropped. The list may
            // already hold the base's names, so "..\c" after a, b leaves a, c.
            if (!names->empty())
                names->pop_back();
            continue;
        }
        names->push_back(name);
    }
}

std::string joined(const std::string& root, const std::vector<std::string>& names) {
    std::string path = root;
    for (const std::string& name : names) {
        path += '\\';
        path += name;
    }
    // A bare root needs its closing separator to name the root directory: "\\?\X:" becomes
    // "\\?\X:\".
    if (names.empty())
        path += '\\';
    return path;
}

// The root of an absolute path ("X:\" or "\\server\share") in long form, and
// where its names begin; false when the path is not absolute.
bool absolute_root(const char* path, std::string* root, const char** rest) {
    // The tests run left to right and stop at the first mismatch, so a short path is not read past
    // its NUL. "X:name" fails the third one and is left to long_path as relative to the drive.
    if (is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
        *root = std::string("\\\\?\\") + path[0] + ':';
        *rest = path + 2;
        return true;
    }
    if (is_separator(path[0]) && is_separator(path[1])) {
        const char* server = path + 2;
        const char* server_end = server;
        while (*server_end != '\0' && !is_separator(*server_end))
            ++server_end;
        const char* share = server_end;
        while (is_separator(*share))
            ++share;
        const char* share_end = share;
        while (*share_end != '\0' && !is_separator(*share_end))
            ++share_end;
        // Both parts are needed for a root. "//srv/data/x" gives "\\?\UNC\srv\data" and leaves
        // "/x" as the rest.
        if (server_end == server || share_end == share)
            return false;
        *root = "\\\\?\\UNC\\" + std::string(server, server_end) + '\\' +
                std::string(share, share_end);
        *rest = share_end;
        return true;
    }
    return false;
}

}  // namespace

std::string long_path(const char* path, ResolveStart resolve) {
    if (path[0] == '\0' || starts_with(path, "\\\\?\\") || starts_with(path, "\\\\.\\"))
        return path;
    std::string root;
    const char* rest = nullptr;
    std::vector<std::string> names;
    if (!absolute_root(path, &root, &rest)) {
        if (is_separator(path[0]) && is_separator(path[1]))
            return path;  // a server without a share: nothing to build on
        std::string start;
        if (is_drive_letter(path[0]) && path[1] == ':') {
            // "X:name" is split into the start "X:" and the rest "name".
            start.assign(path, 2);
            rest = path + 2;
        } else if (is_separator(path[0])) {
            start = "\\";
            rest = path;
        } else {
            start = ".";
            rest = path;
        }
        // base has to stay alive while base_rest points into it; split_names copies the names out.
        const std::string base = resolve(start);
        const char* base_rest = nullptr;
        // A base without an absolute root, such as an empty answer, gives the path back unchanged.
        if (!absolute_root(base.c_str(), &root, &base_rest))
            return path;
        split_names(base_rest, &names);
        // A rooted path keeps only the drive (or share) of the base.
        if (start == "\\")
            names.clear();
    }
    // The path's own names go in after the base's, so that a leading ".." can remove them:
    // "..\c.txt" on the base "X:\a\b" ends as "\\?\X:\a\c.txt".
    split_names(rest, &names);
    return joined(root, names);
}
