// One file's transfer where its paths fail it: a source or directory that is
// not there, a destination too long or read-only, and the source itself
// reached as the destination by another path.
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "test_support.h"

namespace {

// A failed lookup is recorded by EXPECT_TRUE but does not stop the test. The result is then 0, so
// a check for cleared bits passes beside that recorded failure.
std::uint32_t attributes_of(const std::string& path) {
    std::uint32_t attributes = 0;
    EXPECT_TRUE(path_attributes(path.c_str(), &attributes)) << path;
    return attributes;
}

// --- paths that fail -----------------------------------------------------------------

TEST_F(TransferTest, MissingSourceIsNotFound) {
    const TransferOutcome outcome = run_transfer(source, destination, 0);
    EXPECT_EQ(outcome.result, ST_FILE_SKIPPED);
    EXPECT_EQ(outcome.output, host_output("Fichier non trouv\x82: <S>\n", source, destination));
    EXPECT_FALSE(fs::exists(destination_file));
}

TEST_F(TransferTest, MissingDestinationDirectoryNamesTheSource) {
    write_file(source_file, ONE_CHUNK);
    // The parent directory is never made, so the source can be opened and the destination cannot.
    // The line still names the source, and the last check makes sure the copy did not create the
    // directory.
    const std::string nowhere = program_path(dir / "missing" / "b.txt");
    const TransferOutcome outcome = run_transfer(source, nowhere, 0);
    EXPECT_EQ(outcome.result, ST_FILE_SKIPPED);
    EXPECT_EQ(outcome.output, host_output("Fichier non trouv\x82: <S>\n", source, nowhere));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A destination the host cannot take is said with its own path, in copy
// and in compare alike.
TEST_F(TransferTest, DestinationTooLongForTheHostNamesTheDestination) {
    write_file(source_file, ONE_CHUNK);
    // A single name of 256 characters is one more than the 255 that common file systems allow for
    // one path component. The directory before it does exist.
    const std::string too_long = program_path(dir) + "\\" + std::string(256, 'n');
    // The zero is written as std::uint32_t because the elements of a braced list must share one
    // type for the loop to deduce it.
    for (const std::uint32_t flags : {std::uint32_t{0}, XFER_COMPARE}) {
        SCOPED_TRACE(flags);
        const TransferOutcome outcome = run_transfer(source, too_long, flags);
        EXPECT_EQ(outcome.result, ST_FILE_SKIPPED);
        EXPECT_EQ(outcome.output, host_output("Chemin trop long: <D>\n", source, too_long));
    }
}

TEST_F(TransferTest, ReadOnlyDestinationIsRefusedWithoutForce) {
    struct RefusalCase {
        std::uint32_t flags;
        StatusCode result;
        // A text with <S> or <D> for the paths, filled in by host_output. Literals are split after
        // \x82 because a hex escape swallows every hex digit that follows, and the next letter may
        // be one.
        const char* output;
    };
    // With no overwrite, force clears nothing.
    // clang-format off
    const RefusalCase cases[] = {
        {0, ST_FILE_SKIPPED, "Permission refus\x82" "e: <S>\n"},
        {XFER_NO_OVERWRITE | XFER_FORCE, ST_FILE_KEPT, "Le fichier existe d\x82" "j\x85: <D>\n"},
    };
    // clang-format on
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.flags);
        write_file(source_file, ONE_CHUNK);
        (void)path_set_attributes(destination.c_str(), 0);  // where a file is left from before
        write_file(destination_file, "old");
        // The attribute goes on after the write, since a read-only file would refuse the "old"
        // bytes.
        ASSERT_TRUE(path_set_attributes(destination.c_str(), ATTR_READONLY));

        const TransferOutcome outcome = run_transfer(source, destination, c.flags);

        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.output, host_output(c.output, source, destination));
        EXPECT_EQ(read_file(destination_file), "old");
        // The bit has to survive both refusals. In the second case this shows that force did not
        // clear it before the file was kept.
        EXPECT_NE(attributes_of(destination) & ATTR_READONLY, 0u);
    }
}

TEST_F(TransferTest, ForceClearsAttributesAndTheCopyTakesTheSourceTime) {
    write_file(source_file, FIVE_CHUNKS);
    const fs::file_time_type source_time = odd_second_time();
    std::error_code error;
    fs::last_write_time(source_file, source_time, error);
    ASSERT_FALSE(error) << error.message();
    write_file(destination_file, "old");
    ASSERT_TRUE(
        path_set_attributes(destination.c_str(), ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM));

    const TransferOutcome outcome = run_transfer(source, destination, XFER_FORCE);

    EXPECT_EQ(outcome.result, ST_OK);
    // With 20000 bytes a chunk, 50000 bytes go as 20000, 20000 and 10000, which gives 40, 80 and
    // 100 per cent.
    EXPECT_EQ(outcome.output, "40.0%  \r80.0%  \r100.0%  \r");
    EXPECT_EQ(read_file(destination_file), FIVE_CHUNKS);
    EXPECT_EQ(attributes_of(destination) & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM), 0u);
    // The source time lies on an odd second and a half, so a time copied unchanged would fail
    // here: 7.5 seconds must become 6. The source time is read back from the file because the host
    // may store it more coarsely than it was set.
    EXPECT_TRUE(fs::last_write_time(destination_file) ==
                even_second_below(fs::last_write_time(source_file)));
}

TEST_F(TransferTest, CompareOfEqualFilesLeavesTheDestinationAlone) {
    write_file(source_file, ONE_CHUNK);
    write_file(destination_file, ONE_CHUNK);
    // A day older than the helper's time, so the destination's time is far from that of the source
    // just written and any stamping by the compare would show.
    const fs::file_time_type old_time = odd_second_time() - std::chrono::hours(24);
    std::error_code error;
    fs::last_write_time(destination_file, old_time, error);
    ASSERT_FALSE(error) << error.message();
    // Read back rather than taken from old_time, which the file system may have rounded.
    const fs::file_time_type before = fs::last_write_time(destination_file);

    const TransferOutcome outcome = run_transfer(source, destination, XFER_COMPARE);

    EXPECT_EQ(outcome.result, ST_OK);
    EXPECT_EQ(outcome.output, "C100.0%  \r");
    EXPECT_TRUE(fs::last_write_time(destination_file) == before);
}

// --- the same file by two paths ------------------------------------------------------

TEST_F(TransferTest, CopyOntoTheSourceItselfIsRefused) {
    struct SameFileCase {
        const char* name;
        // Another spelling or name that reaches the source file, passed as the destination.
        std::string second_path;
        std::uint32_t flags;
    };
    std::vector<SameFileCase> cases = {
        {"through a dot", program_path(dir) + "\\.\\a.txt", 0},
        {"with force on a read-only source", program_path(dir) + "\\.\\a.txt", XFER_FORCE},
    };
#ifndef _WIN32
    // The link needs an existing file to point to, so the source is written here before the loop
    // writes it again.
    write_file(source_file, ONE_CHUNK);
    std::error_code error;
    fs::create_hard_link(source_file, dir / "link.txt", error);
    ASSERT_FALSE(error) << error.message();
    cases.push_back({"a hard link", program_path(dir / "link.txt"), 0});
#endif
    for (const SameFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // This rewrite has to keep the same file under the source name, or link.txt would no
        // longer reach it and its case would test two separate files.
        write_file(source_file, ONE_CHUNK);
        // The & binds tighter than ?:, so the flag test picks the attribute. The source is made
        // read-only just for the force case.
        ASSERT_TRUE(path_set_attributes(source.c_str(), c.flags & XFER_FORCE ? ATTR_READONLY : 0));

        const TransferOutcome outcome = run_transfer(source, c.second_path, c.flags);

        EXPECT_EQ(outcome.result, ST_FILE_SKIPPED);
        EXPECT_EQ(outcome.output,
                  host_output("Source et destination identiques: <D>\n", source, c.second_path));
        // Opening the second path for writing in place would have truncated the source, so its
        // bytes are checked and not just the result.
        EXPECT_EQ(read_file(source_file), ONE_CHUNK);
        if (c.flags & XFER_FORCE) {
            EXPECT_NE(attributes_of(source) & ATTR_READONLY, 0u);
        }
        // Clears the read-only bit so that the next round can write the source again.
        ASSERT_TRUE(path_set_attributes(source.c_str(), 0));

        // Comparing a file with itself writes nothing, so the same pair of paths that a copy
        // refuses is accepted here.
        const TransferOutcome compared = run_transfer(source, c.second_path, XFER_COMPARE);
        EXPECT_EQ(compared.result, ST_OK);
        EXPECT_EQ(compared.output, "C100.0%  \r");
    }
}

}  // namespace
