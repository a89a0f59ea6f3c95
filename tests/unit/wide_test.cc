#include "platform/wide.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Units = std::u16string;

std::string utf8(const Units& units) {
    return utf8_from_utf16(units.data(), units.size());
}

// The text goes over as a C string, so it ends at its first zero byte.
Units utf16(const std::string& text) {
    return utf16_from_utf8<char16_t>(text.c_str());
}

struct TextCase {
    const char* utf8;
    Units units;
};

const TextCase TEXT_CASES[] = {
    {"", u""},
    {"A.TXT", u"A.TXT"},
    {"R\xC3\xA9sum\xC3\xA9", u"R\u00e9sum\u00e9"},
    {"\xD0\x96\xD1\x83\xD0\xBA", u"\u0416\u0443\u043a"},
    {"\xE5\x86\x99\xE7\x9C\x9F", u"\u5199\u771f"},
    {"\xF0\x9F\x98\x80.png", u"\U0001F600.png"},
    {"\xEF\xBF\xBF", u"\uffff"},
    {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    // Unpaired surrogates, which a Win32 name may hold, keep their number.
    {"\xED\xA0\x80", Units(1, char16_t(0xD800))},
    {"a\xED\xBF\xBF", Units{u'a', char16_t(0xDFFF)}},
};

TEST(Utf16, EveryTextBothWays) {
    for (const TextCase& c : TEXT_CASES) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf16(c.utf8), c.units);
        EXPECT_EQ(utf8(c.units), c.utf8);
    }
}

// Whatever units a name holds, they come back the same from UTF-8.
TEST(Utf16, EveryUnitSurvivesTheRoundTrip) {
    Units all;
    // Starts at 1 because utf16() would stop at a zero. In this order 0xDBFF meets 0xDC00 and
    // forms one real pair; the other surrogates stay unpaired.
    for (unsigned unit = 1; unit <= 0xFFFF; ++unit)
        all.push_back(static_cast<char16_t>(unit));
    EXPECT_EQ(utf16(utf8(all)), all);
    // The second high half must not be taken as the low half of the first.
    const Units high_then_high = {char16_t(0xD83D), char16_t(0xD83D), u'x'};
    EXPECT_EQ(utf16(utf8(high_then_high)), high_then_high);
}

TEST(Utf16, BytesThatStartNoSequenceAreReplacementCharacters) {
    EXPECT_EQ(utf16("\x80"), u"\ufffd");
    EXPECT_EQ(utf16("a\xC3"), u"a\ufffd");
    EXPECT_EQ(utf16("\xC0\xAF"), u"\ufffd\ufffd");                      // an overlong "/"
    EXPECT_EQ(utf16("\xE0\x80\xAF"), u"\ufffd\ufffd\ufffd");            // overlong too
    EXPECT_EQ(utf16("\xF4\x90\x80\x80"), u"\ufffd\ufffd\ufffd\ufffd");  // past U+10FFFF
    // The bad byte must not swallow the "!" after it.
    EXPECT_EQ(utf16("\xFF!"), u"\ufffd!");
}

TEST(TooLongForWin32, NamesAndWholePaths) {
    const Units prefix = u"\\\\?\\C:\\";
    // The limit is for each name, not the path: 255 units pass although the whole is 262 long.
    EXPECT_FALSE(too_long_for_win32(prefix + Units(255, u'n')));
    EXPECT_TRUE(too_long_for_win32(prefix + Units(256, u'n')));
    // A long name counts in the middle of a path too, not just at its end.
    EXPECT_TRUE(too_long_for_win32(prefix + u"a\\" + Units(256, u'n') + u"\\b"));
    // Names of 200 units keep within the name limit, so only the total can fail: 6 + 163 * 201 =
    // 32769 units.
    Units deep = u"\\\\?\\C:";
    while (deep.size() < 32767)
        deep += u"\\" + Units(200, u'd');
    EXPECT_TRUE(too_long_for_win32(deep));
    EXPECT_FALSE(too_long_for_win32(deep.substr(0, 32700)));
}

// The fixed answers of GetFullPathNameW for the starts.
std::string resolve(const std::string& start) {
    if (start == ".")
        return "C:\\work\\here";
    if (start == "\\")
        return "C:\\";
    if (start == "D:")
        return "D:\\elsewhere";
    if (start == "E:")
        return "\\\\server\\share\\on e";
    // No path at all, so an unforeseen start cannot pass for a plausible directory.
    return "?";
}

struct LongCase {
    const char* path;
    const char* long_form;
};

const LongCase LONG_CASES[] = {
    {"C:\\SRC\\A.TXT", "\\\\?\\C:\\SRC\\A.TXT"},
    {"c:/src/a.txt", "\\\\?\\c:\\src\\a.txt"},
    {"C:\\", "\\\\?\\C:\\"},
    {"C:\\SRC\\\\A.TXT", "\\\\?\\C:\\SRC\\A.TXT"},
    {"C:\\SRC\\.\\SUB\\..\\A.TXT", "\\\\?\\C:\\SRC\\A.TXT"},
    {"C:\\..\\..\\A.TXT", "\\\\?\\C:\\A.TXT"},
    {"C:\\SRC\\", "\\\\?\\C:\\SRC"},
    // Relative, rooted, drive-relative: from what the system says.
    {"A.TXT", "\\\\?\\C:\\work\\here\\A.TXT"},
    {".\\SRC\\*", "\\\\?\\C:\\work\\here\\SRC\\*"},
    {"..\\up", "\\\\?\\C:\\work\\up"},
    {".", "\\\\?\\C:\\work\\here"},
    {"\\top\\a", "\\\\?\\C:\\top\\a"},
    {"D:x\\y", "\\\\?\\D:\\elsewhere\\x\\y"},
    {"D:", "\\\\?\\D:\\elsewhere"},
    {"E:z", "\\\\?\\UNC\\server\\share\\on e\\z"},
    // Servers and shares.
    {"\\\\server\\share\\dir\\f", "\\\\?\\UNC\\server\\share\\dir\\f"},
    {"//server/share", "\\\\?\\UNC\\server\\share\\"},
    {"\\\\server\\share\\..\\..\\f", "\\\\?\\UNC\\server\\share\\f"},
    {"\\\\server", "\\\\server"},
    // Names as they are: trailing dots and blanks, device words, wildcards.
    {"C:\\d\\end.", "\\\\?\\C:\\d\\end."},
    {"C:\\d\\blank ", "\\\\?\\C:\\d\\blank "},
    {"C:\\d\\...", "\\\\?\\C:\\d\\..."},
    {"C:\\d\\NUL", "\\\\?\\C:\\d\\NUL"},
    {"AUX.TXT", "\\\\?\\C:\\work\\here\\AUX.TXT"},
    {"C:\\d\\\xE5\x86\x99.jpg", "\\\\?\\C:\\d\\\xE5\x86\x99.jpg"},
    // Already in a system form, or nothing at all.
    {"\\\\?\\C:\\x\\..\\y", "\\\\?\\C:\\x\\..\\y"},
    {"\\\\.\\NUL", "\\\\.\\NUL"},
    {"", ""},
};

TEST(LongPath, TableOfPaths) {
    for (const LongCase& c : LONG_CASES) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(long_path(c.path, resolve), c.long_form);
    }
}

}  // namespace
