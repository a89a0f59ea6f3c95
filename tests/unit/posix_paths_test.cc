// Linux paths: no drives, the root however often written, typed paths kept
// as typed.
#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"
#include "test_support.h"
#include "walk/walker.h"

namespace {

TEST(PathHasDrivePrefix, NoDrivesHere) {
    EXPECT_FALSE(path_has_drive_prefix("c:n.txt"));
    EXPECT_FALSE(path_has_drive_prefix("C:"));
    EXPECT_FALSE(path_has_drive_prefix(""));
    // So a name with a colon is a name of the current directory.
    EXPECT_EQ(relative_to_current("c:n.txt"), ".\\c:n.txt");
}

// The root is "/" however often written; a typed path keeps every byte, the
// dots and blanks at the end of a name too.
TEST(Paths, RootIsTheLeadingSeparatorsAndTypedPathsStayAsTyped) {
    EXPECT_EQ(path_root_length("\\"), 1u);
    EXPECT_EQ(path_root_length("\\\\"), 2u);
    EXPECT_EQ(path_root_length("\\srv\\"), 1u);
    EXPECT_EQ(path_root_length("srv\\"), 0u);
    EXPECT_EQ(path_root_length("c:\\"), 0u);
    char typed[] = "OUTDOT. \\x.";
    typed_path_as_system_reads_it(typed, false);
    EXPECT_STREQ(typed, "OUTDOT. \\x.");
}

}  // namespace
