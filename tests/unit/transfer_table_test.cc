// One file copied or compared: the table of modes and lengths, copies around
// the chunk size, the progress lines and the flags each entry point takes.
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system_calls.h"
#include "test_support.h"

namespace {

// --- the table of transfers --------------------------------------------------------

struct TransferCase {
    const char* name;
    std::uint32_t flags;
    // A std::string and not a C string, because some contents hold a zero byte, as in "ab\0cd"
    // with its length of 5.
    std::string source;
    std::optional<std::string> destination;  // absent: no such file
    StatusCode result;
    // Written with DOS bytes and with <S> and <D> for the paths; host_output turns it into what
    // this host prints.
    const char* output;                            // progress and problem lines
    // An empty string means a file of no bytes must exist, which is not the same as absent: "copy
    // empty" has to create its destination.
    std::optional<std::string> destination_after;  // absent: still no such file
};

// Fits one chunk in either mode, 20000 bytes for a copy and 10000 for a compare. These strings
// must stay above TRANSFER_CASES, which copies them: objects in one source file are initialized in
// the order they are defined.
const std::string ONE_CHUNK = pattern(1000);
const std::string FIVE_CHUNKS = pattern(50000);  // copy: three chunks
// Compare chunks of 10000, 10000 and 5000 bytes, shown as 40, 80 and 100 per cent. A change at
// offset 24000 therefore falls in the third chunk, after two progress lines.
const std::string THREE_COMPARE_CHUNKS = pattern(25000);

// clang-format off
const TransferCase TRANSFER_CASES[] = {
    {"copy empty", 0, "", std::nullopt, ST_OK, "", std::string()},
    {"copy one chunk", 0, ONE_CHUNK, std::nullopt, ST_OK, "100.0%  \r", ONE_CHUNK},
    {"copy several chunks over a longer file", 0, FIVE_CHUNKS, pattern(70001), ST_OK,
     "40.0%  \r80.0%  \r100.0%  \r", FIVE_CHUNKS},
    {"copy of whole chunks", 0, pattern(40000), std::nullopt, ST_OK, "50.0%  \r100.0%  \r",
     pattern(40000)},
    {"no overwrite, no destination", XFER_NO_OVERWRITE, ONE_CHUNK, std::nullopt, ST_OK,
     "100.0%  \r", ONE_CHUNK},
    {"no overwrite, destination exists", XFER_NO_OVERWRITE, ONE_CHUNK, std::string("old"),
     ST_FILE_KEPT, "Le fichier existe d\x82" "j\x85: <D>\n", std::string("old")},
    {"no overwrite wins over force", XFER_NO_OVERWRITE | XFER_FORCE, ONE_CHUNK,
     std::string("old"), ST_FILE_KEPT, "Le fichier existe d\x82" "j\x85: <D>\n",
     std::string("old")},
    {"compare empty", XFER_COMPARE, "", std::string(), ST_OK, "", std::string()},
    {"compare one chunk", XFER_COMPARE, ONE_CHUNK, ONE_CHUNK, ST_OK, "C100.0%  \r", ONE_CHUNK},
    {"compare several chunks", XFER_COMPARE, THREE_COMPARE_CHUNKS, THREE_COMPARE_CHUNKS, ST_OK,
     "C40.0%  \rC80.0%  \rC100.0%  \r", THREE_COMPARE_CHUNKS},
    {"compare shorter in the last chunk", XFER_COMPARE, THREE_COMPARE_CHUNKS, pattern(24999),
     ST_DIFFERENT_SIZES, "C40.0%  \rC80.0%  \rTailles diff\x82" "rentes: <S>\n", pattern(24999)},
    {"compare longer", XFER_COMPARE, ONE_CHUNK, ONE_CHUNK + "x", ST_DIFFERENT_SIZES,
     "C100.0%  \rTailles diff\x82" "rentes: <S>\n", ONE_CHUNK + "x"},
    {"compare empty with non-empty", XFER_COMPARE, "", std::string("x"), ST_DIFFERENT_SIZES,
     "Tailles diff\x82" "rentes: <S>\n", std::string("x")},
    {"compare one byte different after a zero byte", XFER_COMPARE, std::string("ab\0cd", 5),
     std::string("ab\0ce", 5), ST_DIFFERENT_FILES, "Fichiers diff\x82" "rents: <S>\n",
     std::string("ab\0ce", 5)},
    {"compare differs in a later chunk", XFER_COMPARE, THREE_COMPARE_CHUNKS,
     THREE_COMPARE_CHUNKS.substr(0, 24000) + "!" + THREE_COMPARE_CHUNKS.substr(24001),
     ST_DIFFERENT_FILES, "C40.0%  \rC80.0%  \rFichiers diff\x82" "rents: <S>\n",
     THREE_COMPARE_CHUNKS.substr(0, 24000) + "!" + THREE_COMPARE_CHUNKS.substr(24001)},
    {"compare without destination", XFER_COMPARE, ONE_CHUNK, std::nullopt, ST_FILE_SKIPPED,
     "Fichier non trouv\x82: <S>\n", std::nullopt},
};
// clang-format on

TEST_F(TransferTest, TableOfTransfers) {
    for (const TransferCase& c : TRANSFER_CASES) {
        SCOPED_TRACE(c.name);
        write_file(source_file, c.source);
        std::error_code ignored;
        // Drops what the previous case left, so that a case without a destination really starts
        // without one. The error is ignored because there may be nothing to remove.
        fs::remove(destination_file, ignored);
        if (c.destination)
            write_file(destination_file, *c.destination);

        const TransferOutcome outcome = run_transfer(source, destination, c.flags);

        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.output, host_output(c.output, source, destination));
        EXPECT_EQ(read_file(source_file), c.source);
        // Checked in both directions: a copy must create its file, and a compare without a
        // destination must not.
        EXPECT_EQ(fs::exists(destination_file), c.destination_after.has_value());
        if (c.destination_after) {
            EXPECT_EQ(read_file(destination_file), *c.destination_after);
        }
    }
}

// --- copies around the chunk size ----------------------------------------------------

// Whichever way the host moves the bytes (on Linux the kernel, and read and
// write where it refuses), a copy prints, writes and stamps what it always did.
TEST_F(TransferTest, CopiesAroundTheChunkSizeAsTheyAlwaysWere) {
    struct Mode {
        const char* name;
        int kernel_refuses;  // at this kernel copy, or 0
    };
    // The numbers say which kernel copy call fails. With 2, the first chunk has already gone
    // through the kernel, so the rest must carry on from the right offset in both files.
    const Mode modes[] = {
        {"as the host copies", 0},
        {"the kernel refusing at once", 1},
        {"the kernel refusing after the first chunk", 2},
    };
    std::vector<bool> real_chunks = {false};
#ifndef _WIN32
    // Here the chunk does not depend on how deep the stack is.
    real_chunks.push_back(true);
#endif
    for (bool real : real_chunks) {
        // The probe must be in place before the chunk is worked out from it on the next line. The
        // pinned one gives 40000 / 2 = 20000 bytes; the saved one is the host's own.
        system_calls.work_space = real ? saved_probe : pinned_probe;
        const std::int64_t chunk = work_space_free() / 2;
        // For a chunk of 20000 these are 0, 1, 19999, 20000, 20001 and 40001 bytes, so the last
        // chunk is tried empty, nearly full, full and with a single byte.
        for (std::int64_t length :
             {std::int64_t{0}, std::int64_t{1}, chunk - 1, chunk, chunk + 1, 2 * chunk + 1}) {
            const std::string bytes = pattern(static_cast<std::size_t>(length));
            write_file(source_file, bytes);
            std::error_code error;
            // An odd second, so that the rounding down to an even one can be seen in the copy's
            // time. All modes of this length share the one source.
            fs::last_write_time(source_file, odd_second_time(), error);
            ASSERT_FALSE(error) << error.message();
            for (const Mode& mode : modes) {
                SCOPED_TRACE(std::to_string(length) + " bytes in chunks of " +
                             std::to_string(chunk) + ", " + mode.name);
                fs::remove(destination_file, error);
                clear_faults();
                if (mode.kernel_refuses != 0)
                    inject_fault(CALL_KERNEL_COPY, mode.kernel_refuses, RT_OTHER);

                const TransferOutcome outcome = run_transfer(source, destination, 0);
                // A fault that a short file never reached would otherwise stay armed for the calls
                // that follow.
                clear_faults();

                EXPECT_EQ(outcome.result, ST_OK);
                // The expected lines depend on length and chunk alone, so every mode must print
                // the same.
                EXPECT_EQ(outcome.output, copy_progress(length, chunk));
                // Compared inside EXPECT_TRUE so that a failure does not print both files in full.
                EXPECT_TRUE(read_file(destination_file) == bytes);
                EXPECT_TRUE(fs::last_write_time(destination_file) ==
                            even_second_below(fs::last_write_time(source_file)));
            }
        }
    }
}

// Percentages on a tie round to the even tenth, as printf rounds them: chunks
// of 19600 bytes of 160000 are 12.25, 24.5, 36.75... per cent.
TEST_F(TransferTest, ProgressRoundsTiesToEven) {
    // Half of this is the copy chunk, 19600 bytes. Eight chunks make 156800 bytes, or 98 per cent,
    // and a ninth of 3200 bytes ends the file.
    pinned_work_space = 39200;
    write_file(source_file, pattern(160000));
    const TransferOutcome outcome = run_transfer(source, destination, 0);
    EXPECT_EQ(outcome.result, ST_OK);
    // Quarters are exact in binary, so these are true ties: 12.25 goes down to 12.2 and 36.75 up
    // to 36.8. Rounding half up would give 12.3.
    EXPECT_EQ(outcome.output,
              "12.2%  \r24.5%  \r36.8%  \r49.0%  \r61.2%  \r73.5%  \r85.8%  \r98.0%  \r100.0%  \r");
}

// --- the entry points ------------------------------------------------------------------

// copy_file never compares, and takes only the overwrite policy from its
// flags; compare_file only compares.
TEST_F(TransferTest, EntryPointsTakeOnlyTheirOwnFlags) {
    struct EntryCase {
        std::uint32_t flags;
        // Chooses compare_file, which takes no flags; in that row XFER_FORCE serves just to make
        // the destination read-only.
        bool compare_entry;
        StatusCode result;
        const char* destination_after;
    };
    // XFER_COMPARE given to copy_file still copies, so "new" replaces "old". In the last row both
    // texts have three bytes, so the answer is different files and not different sizes.
    const EntryCase cases[] = {
        {XFER_NO_OVERWRITE, false, ST_FILE_KEPT, "old"},
        {XFER_COMPARE, false, ST_OK, "new"},
        {XFER_FORCE, false, ST_OK, "new"},
        {XFER_FORCE, true, ST_DIFFERENT_FILES, "old"},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.flags);
        write_file(source_file, "new");
        (void)path_set_attributes(destination.c_str(), 0);  // where a file is left from before
        write_file(destination_file, "old");
        // The copy with force has to get past this attribute, while the compare just reads the
        // file.
        const bool read_only = c.flags == XFER_FORCE;
        ASSERT_TRUE(path_set_attributes(destination.c_str(), read_only ? ATTR_READONLY : 0));
        StatusCode result;
        {
            // The inner block ends the capture before the checks below run, which is why result is
            // declared outside it.
            ConsoleCapture capture;
            result = c.compare_entry ? compare_file(source.c_str(), destination.c_str())
                                     : copy_file(source.c_str(), destination.c_str(), c.flags);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(read_file(destination_file), c.destination_after);
    }
}

}  // namespace
