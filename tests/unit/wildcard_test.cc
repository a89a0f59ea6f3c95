#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

const MatchCase MATCH_CASES[] = {
    // "*.*" is every name, with or without a dot.
    {"*.*", "README", true},
    {"*.*", "a.txt", true},
    {"*.*", ".", true},
    {"*.*", ".profile", true},
    {"*", "anything.at.all", true},
    {"*", "", true},
    // Letters without regard to case, other bytes as they are.
    {"*.TXT", "notes.txt", true},
    {"*.txt", "NOTES.TXT", true},
    {"*.TXT", "notes.txt.bak", false},
    {"*.TXT", "notestxt", false},
    {"A.TXT", "a.txt", true},
    {"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", true},
    {"\xC3\xA9", "\xC3\x89", false},
    // "?" is exactly one character.
    {"?.TXT", "a.txt", true},
    {"?.TXT", ".txt", false},
    {"?.TXT", "ab.txt", false},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"???", "ab", false},
    // "*" takes any run, also an empty one, anywhere in the pattern.
    {"a*", "a", true},
    {"*a", "a", true},
    {"a*b*c", "abc", true},
    {"a*b*c", "axxbyyc", true},
    {"a*b*c", "axxbyy", false},
    {"*b", "abab", true},
    {"*ab", "aab", true},
    {"**", "x", true},
    {"*.*.*", "a.b", false},
    // A final "." also takes the names without a dot: no extension.
    {"*.", "name", true},
    {"*.", "README", true},
    {"*.", "a.txt", false},
    {"*.", ".profile", false},
    {"*.", "name.", true},
    {"*.", "", true},
    {"READ*.", "readme", true},
    {"READ*.", "readme.txt", false},
    {"?.", "a", true},
    {"?.", "ab", false},
    {"A.", "a", true},
    {".", ".", true},
    {".", "a", false},
    {"..", "..", true},
    {"..", ".", false},
    // Not a final dot: the dot must be there.
    {"*.*x", "x", false},
    {"a.b", "ab", false},
    {"", "", true},
    {"", "a", false},
    {"a", "", false},
};

TEST(WildcardMatch, TableOfPatterns) {
    for (const MatchCase& c : MATCH_CASES) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches);
    }
}

// A backtracking matcher would need years for this; ours returns at once.
TEST(WildcardMatch, ManyStarsDoNotBacktrackWithoutEnd) {
    const std::string name(4000, 'a');
    EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name.c_str()));
    EXPECT_TRUE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", name.c_str()));
}

struct ShortNameCase {
    const char* name;
    bool may_be;
};

const ShortNameCase SHORT_NAME_CASES[] = {
    {"PAGE~1.HTM", true},
    {"PAGE~DPA.HTM", true},  // the hashed form
    {"page~dpa.htm", true},  // found whatever the case of its letters
    {"ABCDEF~1", true},
    {"A~B.C", true},
    {"~1", true},
    {"PAGE~1.HTML", false},     // an extension of four
    {"LONGNAME~1.TXT", false},  // a base of ten
    {"PAGE1.HTM", false},       // no tilde
    {"PAGE~.HTM", false},       // nothing after it
    {"A.B~1", false},           // the tilde in the extension
    {"A~1.B.C", false},         // two dots
    {".~1", false},
    {"", false},
};

TEST(ShortNames, NamesThatMayBeAnotherFilesShortName) {
    for (const ShortNameCase& c : SHORT_NAME_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(may_be_short_name(c.name), c.may_be);
    }
}

}  // namespace
