// Win32 names and paths: names beyond any code page, the longest name,
// names like devices, paths past 260 characters, drives, roots and what
// the system drops from a typed path.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/times.h"
#include "test_support.h"
#include "walk/walker.h"

namespace {

// --- names and long paths ------------------------------------------------------

// Names beyond any ANSI code page, as a photo folder holds them.
const char* const WIDE_NAMES[] = {
    "\xD0\x96\xD1\x83\xD0\xBA.jpg",  // Cyrillic
    "\xE5\x86\x99\xE7\x9C\x9F.jpg",  // CJK
    "\xF0\x9F\x98\x80.png",          // an emoji, two UTF-16 units
    "R\xC3\xA9sum\xC3\xA9.txt",      // Latin with accents
};

using WideNames = TempDirTest;

TEST_F(WideNames, FoundOpenedAndMadeUnderTheSameName) {
    for (const char* name : WIDE_NAMES)
        write_file(dir / fs::u8path(name), name);
    Names found = search_names(program_path(dir) + "\\*.*", 0x27);
    Names expected(std::begin(WIDE_NAMES), std::end(WIDE_NAMES));
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    for (const char* name : WIDE_NAMES) {
        SCOPED_TRACE(name);
        FileHandle file = NO_FILE;
        ASSERT_EQ(file_open_read(path(name).c_str(), &file, nullptr), 0);
        char bytes[64] = {};
        std::uint32_t got = 0;
        EXPECT_EQ(file_read(file, bytes, sizeof bytes, &got), 0);
        EXPECT_EQ(std::string(bytes, got), name);
        EXPECT_EQ(file_close(file), 0);
        EXPECT_TRUE(path_listed_as_itself(path(name).c_str()));

        const std::string copy = std::string("copy ") + name;
        PendingFile pending;
        ASSERT_EQ(pending_create(path(copy.c_str()).c_str(), nullptr, &pending), 0);
        EXPECT_EQ(pending_place(&pending, path(copy.c_str()).c_str(), PLACE_NEW), 0);
        pending_drop(&pending);
        EXPECT_TRUE(fs::exists(dir / fs::u8path(copy)));
        EXPECT_EQ(dir_create(path((copy + " dir").c_str()).c_str()), 0);
        EXPECT_TRUE(fs::is_directory(dir / fs::u8path(copy + " dir")));
    }
}

// 255 units is the longest name; in UTF-8 it takes up to three times as many
// bytes, and the entry holds them all. Under Wine the host's file system
// takes 255 bytes at most (Wine cuts a longer name short): then the longest
// of those.
TEST_F(WideNames, LongestNameComesWhole) {
    std::string name;
    for (const int letters : {251, 83}) {
        name.clear();
        for (int i = 0; i < letters; ++i)
            name += "\xE5\x86\x99";
        name += ".jpg";
        write_file(dir / fs::u8path(name), "x");
        const fs::path made = fs::directory_iterator(dir)->path();
        if (made.filename().u8string() == name)
            break;
        fs::remove(made);
    }
    EXPECT_EQ(search_names(program_path(dir) + "\\*.jpg", 0x27), Names{name});
    FileHandle file = NO_FILE;
    ASSERT_EQ(file_open_read(path(name.c_str()).c_str(), &file, nullptr), 0);
    EXPECT_EQ(file_close(file), 0);
}

// Names that the system would read as devices or trim are files like any
// other in their directory.
TEST_F(WideNames, NamesLikeDevicesOrWithTrailingDotsAreFiles) {
    for (const char* name : {"AUX.TXT", "nul", "end."}) {
        SCOPED_TRACE(name);
        PendingFile pending;
        ASSERT_EQ(pending_create(path(name).c_str(), nullptr, &pending), 0);
        std::uint32_t written = 0;
        EXPECT_EQ(
            file_write(pending.file, name, static_cast<std::uint32_t>(std::strlen(name)), &written),
            0);
        EXPECT_EQ(pending_place(&pending, path(name).c_str(), PLACE_NEW), 0);
        pending_drop(&pending);
        EXPECT_EQ(search_names(path(name), 0x27), Names{name});
        FileHandle file = NO_FILE;
        ASSERT_EQ(file_open_read(path(name).c_str(), &file, nullptr), 0);
        char bytes[16] = {};
        std::uint32_t got = 0;
        EXPECT_EQ(file_read(file, bytes, sizeof bytes, &got), 0);
        EXPECT_EQ(std::string(bytes, got), name);
        EXPECT_EQ(file_close(file), 0);
        // Only the long form reaches them again: the fixture's removal would
        // open the device.
        const std::wstring long_form = L"\\\\?\\" + (dir / name).wstring();
        EXPECT_TRUE(DeleteFileW(long_form.c_str()));
    }
}

using LongPaths = TempDirTest;

// Past 260 characters every call still reaches its file.
TEST_F(LongPaths, EveryCallPastTheOldLimit) {
    std::string deep = program_path(dir);
    while (deep.size() < 600) {
        deep += "\\" + std::string(120, 'L');
        ASSERT_EQ(dir_create(deep.c_str()), 0);
    }
    const std::string file_path = deep + "\\a.txt";
    PendingFile pending;
    ASSERT_EQ(pending_create(file_path.c_str(), nullptr, &pending), 0);
    std::uint32_t written = 0;
    EXPECT_EQ(file_write(pending.file, "deep", 4, &written), 0);
    EXPECT_TRUE(file_set_time(pending.file, fat(2020, 1, 2, 3, 4, 6)));
    EXPECT_EQ(pending_place(&pending, file_path.c_str(), PLACE_NEW), 0);
    pending_drop(&pending);
    FileHandle file = NO_FILE;
    // Asked while the file is open, as a copy asks of its source.
    FileFacts facts = {};
    ASSERT_EQ(file_open_read(file_path.c_str(), &file, &facts), 0);
    EXPECT_TRUE(file_is_same(facts, file_path.c_str()));
    EXPECT_EQ(file_close(file), 0);

    std::uint32_t attributes = 0;
    EXPECT_TRUE(path_attributes(deep.c_str(), &attributes));
    EXPECT_NE(attributes & ATTR_DIRECTORY, 0u);
    EXPECT_TRUE(path_set_attributes(file_path.c_str(), ATTR_READONLY));
    EXPECT_TRUE(path_attributes(file_path.c_str(), &attributes));
    EXPECT_NE(attributes & ATTR_READONLY, 0u);
    EXPECT_TRUE(path_set_attributes(file_path.c_str(), 0));
    EXPECT_EQ(search_names(deep + "\\*.TXT", 0x27), Names{"a.txt"});
    ASSERT_EQ(file_open_read((deep + "\\.\\..\\" + std::string(120, 'L') + "\\A.TXT").c_str(),
                             &file, nullptr),
              0);
    char bytes[8] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(file_read(file, bytes, sizeof bytes, &got), 0);
    EXPECT_EQ(std::string(bytes, got), "deep");
    EXPECT_EQ(file_close(file), 0);
}

// A name past 255 units has no place on any Windows file system.
TEST_F(LongPaths, NameTooLongForTheSystemIsSaidSo) {
    const std::string too_long = path(std::string(256, 'n').c_str());
    FileHandle file = NO_FILE;
    std::uint32_t attributes = 0;
    EXPECT_EQ(file_open_read(too_long.c_str(), &file, nullptr), ST_PATH_TOO_LONG);
    PendingFile pending;
    EXPECT_EQ(pending_create(too_long.c_str(), nullptr, &pending), ST_PATH_TOO_LONG);
    EXPECT_EQ(dir_create(too_long.c_str()), ST_PATH_TOO_LONG);
    EXPECT_FALSE(path_attributes(too_long.c_str(), &attributes));
    DirSearch search;
    DirEntry entry;
    int error = 0;
    EXPECT_FALSE(search_first((too_long + "\\*.*").c_str(), 0x37, &search, &entry, &error));
    EXPECT_EQ(error, ST_PATH_TOO_LONG);
}

// --- drives, roots and typed paths ---------------------------------------------

TEST(PathHasDrivePrefix, DriveLetterAndColon) {
    EXPECT_TRUE(path_has_drive_prefix("c:n.txt"));
    EXPECT_TRUE(path_has_drive_prefix("Z:"));
    EXPECT_TRUE(path_has_drive_prefix("A:\\"));
    EXPECT_FALSE(path_has_drive_prefix("1:"));
    EXPECT_FALSE(path_has_drive_prefix(":"));
    EXPECT_FALSE(path_has_drive_prefix("C"));
    EXPECT_FALSE(path_has_drive_prefix(""));
    EXPECT_FALSE(path_has_drive_prefix("\\\\server"));
    // A name on a drive, in its current directory: ".\" goes after the drive.
    EXPECT_EQ(relative_to_current("c:n.txt"), "c:.\\n.txt");
}

// The root of a path: what a trailing separator may not be taken from.
TEST(PathRootLength, DriveShareOrSeparators) {
    const struct {
        const char* path;
        std::size_t root;
    } cases[] = {
        {"C:\\", 3},
        {"C:\\\\", 4},
        {"C:\\DATA\\", 3},
        {"C:", 0},
        {"C:DATA\\", 0},
        {"\\", 1},
        {"\\DATA\\", 1},
        {"DATA\\", 0},
        {"\\\\server\\share\\", 15},
        {"\\\\server\\share", 14},
        {"\\\\server\\share\\d\\", 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_root_length(c.path), c.root);
    }
}

// As GetFullPathNameW reads a typed path: a name a separator follows loses a
// final dot, the last name every trailing dot and blank; the rest of the
// path stays as typed.
TEST(TypedPath, NamesLoseWhatTheSystemDrops) {
    const struct {
        const char* typed;
        bool may_end_in_pattern;
        const char* read;
    } cases[] = {
        {"OUTDOT.", false, "OUTDOT"},
        {"OUTSP ", false, "OUTSP"},
        {"a . .", false, "a"},
        {"SRC.\\OUT", false, "SRC\\OUT"},
        {"A \\B", false, "A \\B"},
        {"OUTSP \\", false, "OUTSP \\"},
        {".\\OUT.", false, ".\\OUT"},
        {"..\\A.", false, "..\\A"},
        {"C:\\A.\\B.", false, "C:\\A\\B"},
        {"Z:OUTDOT.", false, "Z:OUTDOT"},
        {"\\\\server\\share.\\d.", false, "\\\\server\\share.\\d"},
        {"A\\...", false, "A\\"},
        {"SRC.\\*.", true, "SRC\\*."},
        {"SRC\\A.", true, "SRC\\A"},
        {"DST\\*.", false, "DST\\*"},
        {".", false, "."},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        char path[64];
        std::strcpy(path, c.typed);
        typed_path_as_system_reads_it(path, c.may_end_in_pattern);
        EXPECT_STREQ(path, c.read);
    }
}

}  // namespace
