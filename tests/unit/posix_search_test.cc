// The Linux directory search: its order, patterns and mask, the types an
// entry takes from the listing, names holding a backslash, links and
// entries gone after the listing.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "test_support.h"

namespace {

struct Search : SearchTest {
    void SetUp() override {
        SearchTest::SetUp();
        for (const char* name : {"b.txt", "A.TXT", "a.txt", "c.doc", "README", ".hidden"})
            write_file(dir / name, name);
        fs::create_directory(dir / "Sub");
        ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
        ASSERT_EQ(symlink("gone", (dir / "broken").c_str()), 0);
    }
};

TEST_F(Search, DotEntriesFirstThenSortedWithoutCase) {
    EXPECT_EQ(names("*.*", DIRECTORY_PASS_MASK),
              (Names{".", "..", ".hidden", "A.TXT", "a.txt", "b.txt", "broken", "c.doc", "pipe",
                     "README", "Sub"}));
    EXPECT_EQ(names("*", DIRECTORY_PASS_MASK), names("*.*", DIRECTORY_PASS_MASK));
}

TEST_F(Search, PatternFiltersWithoutCase) {
    EXPECT_EQ(names("*.txt", DIRECTORY_PASS_MASK), (Names{"A.TXT", "a.txt", "b.txt"}));
    EXPECT_EQ(names("?.TXT", FILE_PASS_MASK), (Names{"A.TXT", "a.txt", "b.txt"}));
    EXPECT_EQ(names("readme", FILE_PASS_MASK), (Names{"README"}));
    EXPECT_EQ(names("S*", DIRECTORY_PASS_MASK), (Names{"Sub"}));
    EXPECT_EQ(names("*.none", DIRECTORY_PASS_MASK), Names{});
}

TEST_F(Search, MaskLetsSpecialEntriesThroughByTheirBits) {
    // Directories need the directory bit; hidden and system need theirs.
    EXPECT_EQ(names("*.*", FILE_PASS_MASK),
              (Names{".hidden", "A.TXT", "a.txt", "b.txt", "broken", "c.doc", "pipe", "README"}));
    EXPECT_EQ(names("*.*", 0x21), (Names{"A.TXT", "a.txt", "b.txt", "broken", "c.doc", "README"}));
    EXPECT_EQ(names("*.*", 0x10),
              (Names{".", "..", "A.TXT", "a.txt", "b.txt", "broken", "c.doc", "README", "Sub"}));
}

// The listing's own type says what an entry is: no status call, so no size,
// time or read-only bit, whatever the file has.
TEST_F(Search, EntryCarriesItsTypeFromTheListing) {
    write_file(dir / "sized", "12345");
    fs::permissions(dir / "sized", fs::perms::owner_write, fs::perm_options::remove);
    set_mtime(dir / "sized", local_time(2004, 2, 29, 23, 58, 59));
    const DirEntry sized = entry_for("sized");
    EXPECT_STREQ(sized.name, "sized");
    EXPECT_EQ(sized.size, 0u);
    EXPECT_EQ(sized.attributes, ATTR_ARCHIVE);
    EXPECT_EQ(sized.date, 0u);
    EXPECT_EQ(sized.time, 0u);

    EXPECT_EQ(entry_for("Sub").attributes, ATTR_DIRECTORY);
    EXPECT_EQ(entry_for(".hidden").attributes, ATTR_ARCHIVE | ATTR_HIDDEN);
    EXPECT_EQ(entry_for("pipe").attributes, ATTR_SYSTEM);
}

// "\\" is a byte of a name like any other: the program sees it as "/",
// matches it so, and every call reaches the very name again.
TEST_F(Search, NamesHoldingABackslashAreFoundAndReached) {
    fs::create_directory(dir / "x");
    write_file(dir / "x" / "y", "in x");
    write_file(dir / "x\\y", "beside x");
    EXPECT_EQ(names("x*", 0x37), (Names{"x", "x/y"}));
    EXPECT_EQ(names("x/y", 0x27), (Names{"x/y"}));
    EXPECT_EQ(names("?/?", 0x27), (Names{"x/y"}));
    EXPECT_EQ(search_names(path("x") + "\\y", 0x27), (Names{"y"}));

    // The program's form of each path: "/" inside a name.
    const std::string top = program_path(dir);
    FileHandle file = NO_FILE;
    ASSERT_EQ(file_open_read((top + "\\x/y").c_str(), &file, nullptr), 0);
    char bytes[16] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(file_read(file, bytes, sizeof bytes, &got), 0);
    EXPECT_EQ(std::string(bytes, got), "beside x");
    EXPECT_EQ(file_close(file), 0);

    ASSERT_EQ(place_copy(top + "\\x/z", PLACE_NEW), 0);
    EXPECT_TRUE(fs::exists(dir / "x\\z"));
    EXPECT_FALSE(fs::exists(dir / "x" / "z"));
    EXPECT_EQ(dir_create((top + "\\d/e").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "d\\e"));
    std::uint32_t attributes = 0;
    EXPECT_TRUE(path_attributes((top + "\\d/e").c_str(), &attributes));
    EXPECT_TRUE(path_listed_as_itself((top + "\\x/y").c_str()));
    EXPECT_FALSE(path_listed_as_itself((top + "\\X/y").c_str()));
    EXPECT_EQ(attributes, ATTR_DIRECTORY);
}

// A link is what its target is, and only a status call tells.
TEST_F(Search, LinkTakesItsTargetsType) {
    ASSERT_EQ(symlink("Sub", (dir / "to-sub").c_str()), 0);
    ASSERT_EQ(symlink("pipe", (dir / "to-pipe").c_str()), 0);
    ASSERT_EQ(symlink("README", (dir / ".to-readme").c_str()), 0);
    EXPECT_EQ(entry_for("to-sub").attributes, ATTR_DIRECTORY);
    EXPECT_EQ(entry_for("to-pipe").attributes, ATTR_SYSTEM);
    EXPECT_EQ(entry_for(".to-readme").attributes, ATTR_ARCHIVE | ATTR_HIDDEN);
}

// An entry is delivered as the directory listed it: one removed since is
// still delivered (its copy then fails to open), as on Win32.
TEST_F(Search, EntryRemovedAfterTheListingIsStillDelivered) {
    DirSearch search;
    DirEntry entry;
    ASSERT_TRUE(search_first(spec("*.txt").c_str(), FILE_PASS_MASK, &search, &entry));
    EXPECT_STREQ(entry.name, "A.TXT");
    fs::remove(dir / "a.txt");
    fs::remove(dir / "b.txt");
    ASSERT_TRUE(search_next(&search, &entry));
    EXPECT_STREQ(entry.name, "a.txt");
    ASSERT_TRUE(search_next(&search, &entry));
    EXPECT_STREQ(entry.name, "b.txt");
    EXPECT_FALSE(search_next(&search, &entry));
    search_close(&search);
}

TEST_F(Search, DanglingLinkIsAFileThatFailsToOpen) {
    const DirEntry broken = entry_for("broken");
    EXPECT_EQ(broken.attributes, ATTR_ARCHIVE);
    FileHandle file = NO_FILE;
    EXPECT_EQ(file_open_read(path("broken").c_str(), &file, nullptr), RT_NOT_FOUND);
}

TEST_F(Search, NothingFoundOrNoDirectoryIsFalse) {
    DirSearch search;
    DirEntry entry;
    EXPECT_FALSE(search_first(spec("*.none").c_str(), DIRECTORY_PASS_MASK, &search, &entry));
    search_close(&search);
    EXPECT_FALSE(
        search_first((path("absent") + "\\*.*").c_str(), DIRECTORY_PASS_MASK, &search, &entry));
    search_close(&search);
    EXPECT_FALSE(
        search_first((path("b.txt") + "\\*.*").c_str(), DIRECTORY_PASS_MASK, &search, &entry));
    search_close(&search);
}

TEST_F(Search, SpecWithoutBackslashIsTheCurrentDirectoryAndLeadingOneTheRoot) {
    const fs::path saved = fs::current_path();
    fs::current_path(dir);
    const Names here = [] {
        Names found;
        DirSearch search;
        DirEntry entry;
        for (bool more = search_first("*.TXT", FILE_PASS_MASK, &search, &entry); more;
             more = search_next(&search, &entry))
            found.push_back(entry.name);
        search_close(&search);
        return found;
    }();
    fs::current_path(saved);
    EXPECT_EQ(here, (Names{"A.TXT", "a.txt", "b.txt"}));

    DirSearch search;
    DirEntry entry;
    ASSERT_TRUE(search_first("\\proc", DIRECTORY_PASS_MASK, &search, &entry));
    EXPECT_STREQ(entry.name, "proc");
    EXPECT_NE(entry.attributes & ATTR_DIRECTORY, 0u);
    search_close(&search);
}

}  // namespace
