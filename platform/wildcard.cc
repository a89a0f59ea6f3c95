#include "platform/wildcard.h"

#include <cstring>

namespace {

char lower_ascii(char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool same_character(char pattern_ch, char name_ch) {
    return pattern_ch == '?' || lower_ascii(pattern_ch) == lower_ascii(name_ch);
}

// "." then "..", then everything else.
int delivery_rank(const char* name) {
    if (std::strcmp(name, ".") == 0)
        return 0;
    if (std::strcmp(name, "..") == 0)
        return 1;
    return 2;
}

// Greedy matching that only ever returns to the latest "*": an earlier star
// can never do better than the latest one, so the work stays bounded by
// pattern length times name length, whatever the pattern. The pattern is
// [pattern, pattern_end).
bool matches_run(const char* pattern, const char* pattern_end, const char* name) {
    const char* p = pattern;
    const char* n = name;
    const char* after_star = nullptr;  // pattern just past the latest "*"
    const char* star_name = nullptr;   // where that star's run currently ends
    while (*n != '\0') {
        if (p != pattern_end && *p == '*') {
            after_star = ++p;
            star_name = n;
        } else if (p != pattern_end && same_character(*p, *n)) {
            ++p;
            ++n;
        } else if (after_star != nullptr) {
            // Let the latest star take one more character and retry.
            p = after_star;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p != pattern_end && *p == '*')
        ++p;
    return p == pattern_end;
}

}  // namespace

bool delivered_before(const char* a, const char* b) {
    const int rank_a = delivery_rank(a);
    const int rank_b = delivery_rank(b);
    if (rank_a != rank_b)
        return rank_a < rank_b;
    const char* p = a;
    const char* q = b;
    while (*p != '\0' && lower_ascii(*p) == lower_ascii(*q)) {
        ++p;
        ++q;
    }
    const unsigned char lp = static_cast<unsigned char>(lower_ascii(*p));
    const unsigned char lq = static_cast<unsigned char>(lower_ascii(*q));
    if (lp != lq)
        return lp < lq;
    return std::strcmp(a, b) < 0;
}

bool wildcard_match(const char* pattern, const char* name) {
    if (std::strcmp(pattern, "*.*") == 0)
        return true;
    const char* end = pattern + std::strlen(pattern);
    if (matches_run(pattern, end, name))
        return true;
    // A final dot stands for an empty extension: "*." also takes the names
    // that have no dot at all, as a Windows user expects.
    return end != pattern && end[-1] == '.' && std::strchr(name, '.') == nullptr &&
           matches_run(pattern, end - 1, name);
}

bool may_be_short_name(const char* name) {
    const char* dot = std::strchr(name, '.');
    const std::size_t base = dot != nullptr ? static_cast<std::size_t>(dot - name)
                                            : std::strlen(name);
    if (base == 0 || base > 8 ||
        (dot != nullptr && (std::strchr(dot + 1, '.') != nullptr || std::strlen(dot + 1) > 3)))
        return false;
    const char* tilde = std::strchr(name, '~');
    return tilde != nullptr && tilde + 1 < name + base;
}
