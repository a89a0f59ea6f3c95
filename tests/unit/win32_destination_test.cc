// Win32 destination files: a copy written aside and named whole, names
// that are there kept or replaced, attributes that refuse a copy until
// they are cleared.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "test_support.h"

namespace {

using Destination = TempDirTest;

DWORD attributes_of(const std::string& path) {
    return GetFileAttributesA(path.c_str());
}

// A copy is written aside, hidden, and takes its name whole: a new one, or
// over the file there, which it replaces whatever its length.
TEST_F(Destination, CopyTakesANewNameOrReplacesTheFileThere) {
    const struct {
        const char* before;  // nullptr: no file yet
        const char* written;
    } cases[] = {{nullptr, "fresh"}, {"a longer old content", "ab"}, {"old", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        if (c.before != nullptr)
            write_file(dir / "dest", c.before);
        PendingFile pending;
        ASSERT_EQ(pending_create(path("dest").c_str(), nullptr, &pending), 0);
        EXPECT_NE(attributes_of(pending.temporary) & FILE_ATTRIBUTE_HIDDEN, 0u);
        std::uint32_t written = 0;
        const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(c.written));
        EXPECT_EQ(file_write(pending.file, c.written, length, &written), 0);
        EXPECT_EQ(written, length);
        if (c.before != nullptr) {
            EXPECT_EQ(read_file(dir / "dest"), c.before);
        }
        const PlaceMode mode = c.before != nullptr ? PLACE_REPLACE : PLACE_NEW;
        EXPECT_EQ(pending_place(&pending, path("dest").c_str(), mode), 0);
        pending_drop(&pending);
        EXPECT_EQ(read_file(dir / "dest"), c.written);
        EXPECT_EQ(attributes_of(path("dest")) & FILE_ATTRIBUTE_HIDDEN, 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        fs::remove(dir / "dest");
    }
}

// Without a replace, a name that is there stays the other file's, and the
// copy stays pending until it is dropped.
TEST_F(Destination, NewNameNeverTakenOverAFileThere) {
    write_file(dir / "dest", "keep me");
    PendingFile pending;
    ASSERT_EQ(pending_create(path("dest").c_str(), nullptr, &pending), 0);
    std::uint32_t written = 0;
    EXPECT_EQ(file_write(pending.file, "new", 3, &written), 0);
    EXPECT_EQ(pending_place(&pending, path("dest").c_str(), PLACE_NEW), RT_EXISTS);
    EXPECT_FALSE(pending.temporary.empty());
    EXPECT_FALSE(pending.close_failed);
    pending_drop(&pending);
    EXPECT_EQ(read_file(dir / "dest"), "keep me");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Windows refuses to replace such a file; Wine lets root through unless the
// layer checks for itself, on the final name before the copy takes it.
TEST_F(Destination, ReadOnlyHiddenOrSystemRefusedAndUntouched) {
    const DWORD kinds[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM};
    for (const DWORD kind : kinds) {
        SCOPED_TRACE(kind);
        const std::string dest = path("dest");
        write_file(dir / "dest", "keep me");
        set_write_time(dest, from_local(2003, 3, 3, 3, 3, 4));
        ASSERT_TRUE(SetFileAttributesA(dest.c_str(), kind));
        const DWORD attributes = attributes_of(dest);
        const FILETIME time = write_time_of(dest);

        FinalName found;
        EXPECT_EQ(final_name_check(dest.c_str(), nullptr, false, &found), RT_ACCESS);
        EXPECT_TRUE(found.exists);
        EXPECT_TRUE(found.regular);
        EXPECT_EQ(read_file(dir / "dest"), "keep me");
        EXPECT_EQ(attributes_of(dest), attributes);
        EXPECT_TRUE(same_time(write_time_of(dest), time));

        // Clearing every attribute, as /R does, lets the copy through.
        EXPECT_EQ(final_name_check(dest.c_str(), nullptr, true, &found), 0);
        ASSERT_TRUE(path_set_attributes(dest.c_str(), 0));
        EXPECT_EQ(attributes_of(dest) & kind, 0u);
        PendingFile pending;
        ASSERT_EQ(pending_create(dest.c_str(), nullptr, &pending), 0);
        EXPECT_EQ(pending_place(&pending, dest.c_str(), PLACE_REPLACE), 0);
        pending_drop(&pending);
        EXPECT_EQ(read_file(dir / "dest"), "");
        fs::remove(dir / "dest");
    }
}

// Read-only is set on its own: Wine cannot record other bits on a file that
// is already read-only unless it runs as root.
TEST_F(Destination, AttributesSetAndClearedAgain) {
    write_file(dir / "a", "a");
    const std::uint32_t special = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM;
    const std::uint32_t sets[] = {ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE, ATTR_READONLY};
    for (const std::uint32_t wanted : sets) {
        SCOPED_TRACE(wanted);
        std::uint32_t attributes = 0;
        ASSERT_TRUE(path_set_attributes(path("a").c_str(), wanted));
        ASSERT_TRUE(path_attributes(path("a").c_str(), &attributes));
        EXPECT_EQ(attributes & wanted, wanted);
        // Wine shows every plain file as archived; the others must go.
        ASSERT_TRUE(path_set_attributes(path("a").c_str(), 0));
        ASSERT_TRUE(path_attributes(path("a").c_str(), &attributes));
        EXPECT_EQ(attributes & special, 0u);
    }
}

// A copy takes its name by a rename, after /R has cleared the attributes of
// the file there: a dot-file (which Wine goes on reporting as hidden
// whatever is set), a hidden one and a read-only one are all replaced.
TEST_F(Destination, ClearedDotFileReplacedByTheCopy) {
    const std::string dest = path(".profile");
    const DWORD kinds[] = {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY};
    for (const DWORD kind : kinds) {
        SCOPED_TRACE(kind);
        write_file(dir / ".profile", "old");
        ASSERT_TRUE(SetFileAttributesA(dest.c_str(), kind));
        PendingFile pending;
        ASSERT_EQ(pending_create(dest.c_str(), nullptr, &pending), 0);
        std::uint32_t written = 0;
        EXPECT_EQ(file_write(pending.file, "new", 3, &written), 0);
        EXPECT_EQ(pending_place(&pending, dest.c_str(), PLACE_REPLACE_CLEARED), 0);
        pending_drop(&pending);
        EXPECT_EQ(read_file(dir / ".profile"), "new");
        EXPECT_EQ(attributes_of(dest) & FILE_ATTRIBUTE_READONLY, 0u);
        SetFileAttributesA(dest.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// Without /R a copy leaves a hidden file alone, a dot-file that is only
// reported as hidden too: the clearing of another file says nothing of it.
TEST_F(Destination, HiddenDotFileRefusedToACopy) {
    const std::string dest = path(".profile");
    write_file(dir / ".profile", "old");
    ASSERT_TRUE(SetFileAttributesA(dest.c_str(), FILE_ATTRIBUTE_HIDDEN));
    write_file(dir / "other", "x");
    ASSERT_TRUE(path_set_attributes(path("other").c_str(), 0));
    FinalName found;
    EXPECT_EQ(final_name_check(dest.c_str(), nullptr, false, &found), RT_ACCESS);
    EXPECT_EQ(read_file(dir / ".profile"), "old");
    SetFileAttributesA(dest.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
