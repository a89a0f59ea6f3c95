// The Win32 directory search: its order, patterns matched by the program
// alone, the attribute mask and what an entry carries.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "test_support.h"

namespace {

struct Search : SearchTest {
    void SetUp() override {
        SearchTest::SetUp();
        // Made in an order of their own so the delivery order is the search's.
        const char* files[] = {"Zeta", "s.txt", "h.txt", "c.dat", "b.txt", "A.TXT", "_x.txt"};
        for (const char* name : files)
            write_file(dir / name, name);
        fs::create_directory(dir / "sub");
        fs::create_directory(dir / "hdir");
        SetFileAttributesA(path("h.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
        SetFileAttributesA(path("s.txt").c_str(), FILE_ATTRIBUTE_SYSTEM);
        SetFileAttributesA(path("hdir").c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    }
};

TEST_F(Search, DotEntriesFirstThenSortedWithoutCase) {
    // Letters compare as lower case: "_" (0x5F) stands before them.
    EXPECT_EQ(names("*.*", DIRECTORY_PASS_MASK),
              (Names{".", "..", "_x.txt", "A.TXT", "b.txt", "c.dat", "h.txt", "hdir", "s.txt",
                     "sub", "Zeta"}));
    EXPECT_EQ(names("*", DIRECTORY_PASS_MASK), names("*.*", DIRECTORY_PASS_MASK));
}

TEST_F(Search, PatternFiltersWithoutCase) {
    EXPECT_EQ(names("*.txt", FILE_PASS_MASK),
              (Names{"_x.txt", "A.TXT", "b.txt", "h.txt", "s.txt"}));
    EXPECT_EQ(names("?.TXT", FILE_PASS_MASK), (Names{"A.TXT", "b.txt", "h.txt", "s.txt"}));
    EXPECT_EQ(names("zeta", FILE_PASS_MASK), (Names{"Zeta"}));
    EXPECT_EQ(names("S*", DIRECTORY_PASS_MASK), (Names{"s.txt", "sub"}));
}

// The system's own matching would also take a name by its 8.3 alias, and
// reads a final dot its own way: the shared matcher decides.
TEST_F(Search, TheLongNameAloneMatches) {
    write_file(dir / "page.html", "l");
    write_file(dir / "page.htm", "s");
    write_file(dir / "README", "r");
    EXPECT_EQ(names("*.HTM", 0x27), Names{"page.htm"});
    EXPECT_EQ(names("*.", 0x27), (Names{"hdir", "README", "Zeta"}));
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((fs::path(dir) / "page.html").wstring().c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    const std::string alias = fs::path(found.cAlternateFileName).u8string();
    if (!alias.empty()) {
        SCOPED_TRACE(alias);
        EXPECT_EQ(names(alias.c_str(), 0x27), Names{});
    }
}

// Patterns the system reads by rules of its own are matched by the program
// alone, over every name.
TEST_F(Search, PatternsTheSystemReadsItsOwnWay) {
    EXPECT_EQ(names("zeta.", 0x27), Names{"Zeta"});
    EXPECT_EQ(names("..", 0x37), Names{".."});
    EXPECT_EQ(names("zeta ", 0x27), Names{});
    EXPECT_EQ(names("a/b", 0x27), Names{});
    DirSearch search;
    DirEntry entry;
    int error = -1;
    EXPECT_FALSE(
        search_first(spec(std::string(300, 'z').c_str()).c_str(), 0x37, &search, &entry, &error));
    EXPECT_EQ(error, 0);
}

TEST_F(Search, MaskLetsSpecialEntriesThroughByTheirBits) {
    const struct {
        std::uint32_t mask;
        Names expected;
    } cases[] = {
        // The file pass: directories only when hidden or system as well.
        {FILE_PASS_MASK, {"_x.txt", "A.TXT", "b.txt", "c.dat", "h.txt", "hdir", "s.txt", "Zeta"}},
        {0x21, {"_x.txt", "A.TXT", "b.txt", "c.dat", "Zeta"}},
        {0x04, {"_x.txt", "A.TXT", "b.txt", "c.dat", "s.txt", "Zeta"}},
        {0x10, {".", "..", "_x.txt", "A.TXT", "b.txt", "c.dat", "hdir", "sub", "Zeta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(names("*.*", c.mask), c.expected);
    }
}

TEST_F(Search, EntryCarriesSizeAttributesAndLocalTime) {
    write_file(dir / "sized", "12345");
    set_write_time(path("sized"), from_local(2004, 2, 29, 23, 58, 59));
    SetFileAttributesA(path("sized").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    const DirEntry sized = entry_for("sized");
    EXPECT_STREQ(sized.name, "sized");
    EXPECT_EQ(sized.reserved, 0u);
    EXPECT_EQ(sized.size, 5u);
    EXPECT_EQ(sized.attributes, ATTR_READONLY | ATTR_ARCHIVE);
    EXPECT_EQ(sized.date, fat(2004, 2, 29, 0, 0, 0).date);
    EXPECT_EQ(sized.time, fat(2004, 2, 29, 23, 58, 58).time);

    set_write_time(path("c.dat"), from_local(1970, 1, 2, 0, 0, 0));
    const DirEntry old = entry_for("c.dat");
    EXPECT_EQ(old.date, 0u);
    EXPECT_EQ(old.time, 0u);

    EXPECT_NE(entry_for("sub").attributes & ATTR_DIRECTORY, 0u);
    EXPECT_NE(entry_for("h.txt").attributes & ATTR_HIDDEN, 0u);
    EXPECT_NE(entry_for("s.txt").attributes & ATTR_SYSTEM, 0u);
}

TEST_F(Search, NothingFoundOrNoDirectoryIsFalse) {
    DirSearch search;
    DirEntry entry;
    EXPECT_FALSE(search_first(spec("*.none").c_str(), DIRECTORY_PASS_MASK, &search, &entry));
    search_close(&search);
    EXPECT_FALSE(
        search_first((path("absent") + "\\*.*").c_str(), DIRECTORY_PASS_MASK, &search, &entry));
    search_close(&search);
    // Only directories match, and the file pass's mask drops them.
    EXPECT_FALSE(search_first(spec("sub").c_str(), FILE_PASS_MASK, &search, &entry));
    search_close(&search);
}

}  // namespace
