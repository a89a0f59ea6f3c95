// The chunk loop on open files: the working space it needs, a source that
// yields more than its length, and a stop request seen between chunks.
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/pending_file.h"
#include "platform/process.h"
#include "platform/system_calls.h"
#include "test_support.h"

namespace {

// The chunk loop in the space free here, as a transfer on the walk's thread
// runs it.
StatusCode transfer_streams(FileHandle destination, FileHandle source, std::int64_t size,
                            std::uint32_t flags) {
    return transfer_chunks(destination, source, size, flags, work_space_free());
}

// --- the chunk loop on open streams ---------------------------------------------

struct OpenPair {
    FileHandle source = NO_FILE;
    FileHandle destination = NO_FILE;
    FileFacts source_facts = {};
    FileFacts destination_facts = {};
    // A copy's destination is written aside and takes its name as the pair
    // closes.
    PendingFile pending;
    std::string destination_name;
    ~OpenPair() {
        if (source != NO_FILE)
            (void)file_close(source);  // only read, or its test is done
        if (pending.file != NO_FILE) {
            EXPECT_EQ(pending_place(&pending, destination_name.c_str(), PLACE_REPLACE), 0);
            pending_drop(&pending);
        } else if (destination != NO_FILE) {
            (void)file_close(destination);  // only read, or its test is done
        }
    }
};

void open_pair(const std::string& source, const std::string& destination, bool compare,
               OpenPair* pair) {
    ASSERT_EQ(file_open_read(source.c_str(), &pair->source, &pair->source_facts), 0);
    if (compare) {
        ASSERT_EQ(file_open_read(destination.c_str(), &pair->destination, &pair->destination_facts),
                  0);
        return;
    }
    ASSERT_EQ(pending_create(destination.c_str(), &pair->source_facts, &pair->pending), 0);
    pair->destination = pair->pending.file;
    pair->destination_name = destination;
}

TEST_F(TransferTest, WorkingSpaceBelowTheMinimumsReadsNothing) {
    struct WorkCase {
        std::uint32_t flags;
        std::uint32_t work;
        StatusCode result;
    };
    // 4200 is the first floor; then 16 KiB + 12 bytes must stay free below
    // the buffers of half the space.
    const WorkCase cases[] = {
        {0, 4199, ST_LACK_OF_MEMORY},
        {0, 4200, ST_LACK_OF_MEMORY},
        {0, 32792, ST_LACK_OF_MEMORY},
        {0, 32793, ST_OK},
        {XFER_COMPARE, 4199, ST_LACK_OF_MEMORY},
        {XFER_COMPARE, 32793, ST_LACK_OF_MEMORY},
        {XFER_COMPARE, 32794, ST_OK},
    };
    for (const WorkCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.work));
        const bool compare = (c.flags & XFER_COMPARE) != 0;
        write_file(source_file, ONE_CHUNK);
        write_file(destination_file, compare ? ONE_CHUNK : "");
        pinned_work_space = c.work;
        std::string output;
        {
            OpenPair pair;
            ASSERT_NO_FATAL_FAILURE(open_pair(source, destination, compare, &pair));
            ConsoleCapture capture;
            EXPECT_EQ(transfer_streams(pair.destination, pair.source, 1000, c.flags), c.result);
            output = capture.text;
            const std::int64_t expected_position = c.result == ST_OK ? 1000 : 0;
            EXPECT_EQ(file_seek(pair.source, 0, SEEK_FROM_CURRENT), expected_position);
        }
        if (c.result == ST_OK) {
            EXPECT_EQ(output, compare ? "C100.0%  \r" : "100.0%  \r");
            EXPECT_EQ(read_file(destination_file), ONE_CHUNK);
        } else {
            EXPECT_EQ(output, "");
            EXPECT_EQ(read_file(destination_file), compare ? ONE_CHUNK : "");
        }
    }
}

TEST_F(TransferTest, LackOfWorkingSpaceIsReportedWithTheSource) {
    write_file(source_file, ONE_CHUNK);
    pinned_work_space = 4199;
    const TransferOutcome outcome = run_transfer(source, destination, 0);
    EXPECT_EQ(outcome.result, ST_LACK_OF_MEMORY);
    EXPECT_EQ(outcome.output, host_output("Manque de m\x82"
                                          "moire: <S>\n",
                                          source, destination));
}

TEST_F(TransferTest, SourceMeasuredEmptyThatYieldsData) {
    for (std::uint32_t flags : {0u, XFER_COMPARE}) {
        SCOPED_TRACE(flags);
        const bool compare = flags != 0;
        write_file(source_file, ONE_CHUNK);
        write_file(destination_file, compare ? ONE_CHUNK : "");
        OpenPair pair;
        ASSERT_NO_FATAL_FAILURE(open_pair(source, destination, compare, &pair));
        ConsoleCapture capture;
        EXPECT_EQ(transfer_streams(pair.destination, pair.source, 0, flags), ST_READ_ERROR);
        EXPECT_EQ(capture.text, compare ? "C100.0%  \r" : "100.0%  \r");
    }
}

// --- a stop request ----------------------------------------------------------------

// Whatever a case leaves, the next test starts with no request and no
// pause.
struct StopTest : TransferTest {
    void TearDown() override {
        system_calls.between_chunks = host_system_calls().between_chunks;
        forget_stop_request();
        TransferTest::TearDown();
    }
};

struct StopCase {
    const char* name;
    std::uint32_t flags;
    PlatformCall call;  // the stop comes as the nth such call begins
    int nth;
    StatusCode result;
    const char* output;
    std::int64_t source_read;  // where the source stands afterwards
};

// FIVE_CHUNKS is three copy chunks of 20000 bytes, five compare chunks of
// 10000. A compare reads the source, then the destination, chunk by chunk.
// clang-format off
const StopCase STOP_CASES[] = {
    {"copy, during the second write", 0, CALL_WRITE, 2, ST_INTERRUPTED,
     "40.0%  \r80.0%  \r", 40000},
    {"copy, during the second read", 0, CALL_READ, 2, ST_INTERRUPTED,
     "40.0%  \r80.0%  \r", 40000},
    {"copy, during the first read", 0, CALL_READ, 1, ST_INTERRUPTED, "40.0%  \r", 20000},
    {"copy, during the last chunk: the file is finished", 0, CALL_WRITE, 3, ST_OK,
     "40.0%  \r80.0%  \r100.0%  \r", 50000},
    {"compare, during the destination's second read", XFER_COMPARE, CALL_READ, 4,
     ST_INTERRUPTED, "C20.0%  \rC40.0%  \r", 20000},
    {"compare, during the last chunk: the compare is finished", XFER_COMPARE, CALL_READ, 9,
     ST_OK, "C20.0%  \rC40.0%  \rC60.0%  \rC80.0%  \rC100.0%  \r", 50000},
};
// clang-format on

// The loop ends after the chunk in progress: that chunk is written whole,
// shown, and nothing more is read.
TEST_F(StopTest, SeenAfterTheChunkInProgress) {
    for (const StopCase& c : STOP_CASES) {
        SCOPED_TRACE(c.name);
        const bool compare = (c.flags & XFER_COMPARE) != 0;
        write_file(source_file, FIVE_CHUNKS);
        write_file(destination_file, compare ? FIVE_CHUNKS : "");
        forget_stop_request();
        std::string output;
        {
            OpenPair pair;
            ASSERT_NO_FATAL_FAILURE(open_pair(source, destination, compare, &pair));
            inject_fault(c.call, c.nth, FAULT_STOP_REQUEST);
            ConsoleCapture capture;
            EXPECT_EQ(transfer_streams(pair.destination, pair.source, 50000, c.flags), c.result);
            output = capture.text;
            EXPECT_EQ(file_seek(pair.source, 0, SEEK_FROM_CURRENT), c.source_read);
            clear_faults();
        }
        EXPECT_TRUE(stop_requested());
        EXPECT_EQ(output, c.output);
        const std::size_t written = compare ? 50000 : static_cast<std::size_t>(c.source_read);
        EXPECT_EQ(read_file(destination_file), FIVE_CHUNKS.substr(0, written));
    }
}

int pauses = 0;

void count_pause() {
    ++pauses;
}

// The pause that tests hold a run with comes between two chunks only.
TEST_F(StopTest, PauseComesBetweenChunks) {
    system_calls.between_chunks = count_pause;
    const struct {
        const std::string* bytes;
        std::uint32_t flags;
        int pauses;
    } cases[] = {{&FIVE_CHUNKS, 0, 2}, {&ONE_CHUNK, 0, 0}, {&FIVE_CHUNKS, XFER_COMPARE, 4}};
    for (const auto& c : cases) {
        write_file(source_file, *c.bytes);
        std::error_code ignored;
        fs::remove(destination_file, ignored);
        if (c.flags != 0)
            write_file(destination_file, *c.bytes);
        pauses = 0;
        EXPECT_EQ(run_transfer(source, destination, c.flags).result, ST_OK);
        EXPECT_EQ(pauses, c.pauses);
    }
}

// A copy cut short says nothing and is dropped before it has a name: its
// destination stays as it was, absent or the older copy with its bytes and
// time, and stays in flight until the run's end says it, one line.
TEST_F(StopTest, CutShortCopyLeavesTheDestinationAsItWas) {
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        write_file(source_file, FIVE_CHUNKS);
        fs::last_write_time(source_file, odd_second_time());
        std::error_code ignored;
        fs::remove(destination_file, ignored);
        fs::file_time_type old_time;
        if (existed) {
            write_file(destination_file, "old bytes");
            old_time = fs::last_write_time(destination_file);
        }
        forget_stop_request();
        inject_fault(CALL_WRITE, 1, FAULT_STOP_REQUEST);

        const TransferOutcome outcome = run_transfer(source, destination, 0);
        clear_faults();

        EXPECT_EQ(outcome.result, ST_INTERRUPTED);
        EXPECT_EQ(outcome.output, "40.0%  \r");
        EXPECT_EQ(fs::exists(destination_file), existed);
        if (existed) {
            EXPECT_EQ(read_file(destination_file), "old bytes");
            EXPECT_TRUE(fs::last_write_time(destination_file) == old_time);
        }
        EXPECT_EQ(fs::exists(destination_file), existed);
        EXPECT_EQ(read_file(source_file), FIVE_CHUNKS);
        expect_only_named_files(dir);
    }
}

// Finished, failed or refused, a transfer that was not cut short answers
// as such, and a failed copy leaves the older one whole.
TEST_F(StopTest, OnlyACutShortCopyAnswersInterrupted) {
    write_file(source_file, FIVE_CHUNKS);
    EXPECT_EQ(run_transfer(source, destination, 0).result, ST_OK);
    EXPECT_EQ(run_transfer(source, destination, XFER_COMPARE).result, ST_OK);
    write_file(source_file, ONE_CHUNK + FIVE_CHUNKS);
    inject_fault(CALL_WRITE, 2, RT_IO_ERROR);
    EXPECT_EQ(run_transfer(source, destination, 0).result, ST_WRITE_FAILED);
    EXPECT_EQ(run_transfer(source, destination, XFER_NO_OVERWRITE).result, ST_FILE_KEPT);
    // The failed copy left the older one whole.
    EXPECT_EQ(read_file(destination_file), FIVE_CHUNKS);
}

}  // namespace
