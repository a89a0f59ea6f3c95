// One file's transfer and its destination's volume: a name the volume refuses,
// a file too large for it, the files a run has written, twins where case is
// ignored, copies at once, times that did not take.
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix_conventions.h"
#include "platform/system_calls.h"
#include "platform/volume.h"
#include "test_support.h"
#include "transfer/destination_record.h"

namespace {

// What the volume probe answers while a test pins it.
VolumeFacts pinned_volume = {true, -1};

VolumeFacts pinned_volume_probe(const char*) {
    return pinned_volume;
}

// The line of a create that failed with `error`, said with the source.
std::string create_failure_line(int error) {
    return std::string(error == RT_NOT_FOUND ? "Fichier non trouv\202"
                       : error == RT_ACCESS  ? "Permission refus\202e"
                                             : "numero 22") +
           ": <S>\n";
}

// A destination whose name a FAT, exFAT or NTFS drive refuses is named in
// the line, whatever error the driver gave, where the volume may refuse
// names (a stick; on Win32 every volume); any other create failure keeps
// its line, with the source, and so does every failure on the host's own
// file systems, which store such names (ext4 takes "a:b").
TEST_F(TransferTest, ACreateRefusedForItsNameNamesTheDestination) {
    const struct {
        const char* name;
        bool refused;
    } names[] = {
        {"a:b.txt", true},
        {"what?.txt", true},
        {"star*.txt", true},
        {"quote\".txt", true},
        {"less<.txt", true},
        {"more>.txt", true},
        {"pipe|.txt", true},
        {"tab\t.txt", true},
        {"bell\x07", true},
        {"unit\x1f", true},
        {"plain.txt", false},
        {"sp ace.txt", false},
        {"del\x7f", false},
        {"caf\xc3\xa9.txt", false},
#ifndef _WIN32
        // Bytes that are no UTF-8: only a POSIX name holds them.
        {"caf\xe9.txt", true},
#endif
    };
    VolumeFacts (*saved)(const char*) = system_calls.volume_facts;
    system_calls.volume_facts = pinned_volume_probe;
    write_file(source_file, "data");
    for (const bool local : {false, true}) {
        pinned_volume = VolumeFacts{local, -1};
        const bool may_refuse = names_may_be_refused(pinned_volume);
        for (const auto& c : names) {
            for (const int error : {RT_NOT_FOUND, RT_ACCESS, RT_OTHER}) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(error) + " local " +
                             std::to_string(local));
                const std::string target = program_path(dir) + "\\" + c.name;
                DestinationRecord record = {};
                record_reset(&record);
                inject_fault(CALL_OPEN_WRITE, 1, error);
                ConsoleCapture capture;
                const StatusCode result = transfer_file(source.c_str(), target.c_str(), 0,
                                                        TransferContext{nullptr, &record});
                clear_faults();
                const std::string line = c.refused && may_refuse
                                             ? "Nom refus\202 par la destination: <D>\n"
                                             : create_failure_line(error);
                EXPECT_EQ(capture.text, host_output(line, source, target));
                EXPECT_EQ(result, error == RT_OTHER ? ST_FILE_FAILED : ST_FILE_SKIPPED);
            }
        }
    }
    system_calls.volume_facts = saved;
}

// A failed write says the file is too large when the file system said so,
// or when it stopped the file where 32-bit sizes end; other failures stay
// plain write failures.
TEST(WriteFailure, TooLargeByErrorOrWhereSizesEnd) {
    const struct {
        int error;
        std::int64_t reached;
        StatusCode result;
    } cases[] = {
        {RT_FILE_TOO_LARGE, 12345, ST_FILE_TOO_LARGE},
        {RT_NO_SPACE, 0xFFFFFFFFLL, ST_FILE_TOO_LARGE},
        {RT_ACCESS, 0x80000000LL, ST_FILE_TOO_LARGE},
        {RT_OTHER, 0x7FFFFFFFLL, ST_FILE_TOO_LARGE},
        {RT_NO_SPACE, 0x7FFFFFFELL, RT_NO_SPACE},
        {RT_NO_SPACE, 0x100000000LL, RT_NO_SPACE},
        {RT_NO_SPACE, 65536, RT_NO_SPACE},
        {RT_IO_ERROR, 65536, ST_WRITE_FAILED},
        {RT_ACCESS, 0x100000000LL, ST_WRITE_FAILED},
        // A write that gave up without an error is not a size limit.
        {0, 0xFFFFFFFFLL, ST_WRITE_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reached);
        EXPECT_EQ(write_failure_result(c.error, c.reached), c.result);
    }
}

// Whether the write or the create says so.
TEST_F(TransferTest, AFileTooLargeIsSaidWithTheSource) {
    write_file(source_file, ONE_CHUNK);
    for (const PlatformCall call : {CALL_WRITE, CALL_OPEN_WRITE}) {
        SCOPED_TRACE(call);
        inject_fault(call, 1, RT_FILE_TOO_LARGE);
        const TransferOutcome outcome = run_transfer(source, destination, 0);
        clear_faults();
        EXPECT_EQ(outcome.result, call == CALL_WRITE ? ST_FILE_TOO_LARGE : ST_FILE_FAILED);
        EXPECT_EQ(outcome.output,
                  host_output("Fichier trop gros pour la destination: <S>\n", source, destination));
    }
}

// Where the volume tells the largest file it holds, a larger source is
// refused before anything is written: an existing destination stays whole.
TEST_F(TransferTest, ASourceLargerThanTheVolumeHoldsIsRefusedBeforeAnyByte) {
    VolumeFacts (*saved)(const char*) = system_calls.volume_facts;
    system_calls.volume_facts = pinned_volume_probe;
    pinned_volume = VolumeFacts{false, 5};
    const struct {
        const char* data;
        StatusCode result;
    } cases[] = {{"12345", ST_OK}, {"123456", ST_FILE_TOO_LARGE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        write_file(source_file, c.data);
        write_file(destination_file, "old");
        DestinationRecord record = {};
        record_reset(&record);
        ConsoleCapture capture;
        EXPECT_EQ(transfer_file(source.c_str(), destination.c_str(), 0,
                                TransferContext{nullptr, &record}),
                  c.result);
        EXPECT_EQ(read_file(destination_file), c.result == ST_OK ? c.data : "old");
        if (c.result != ST_OK) {
            EXPECT_EQ(capture.text, host_output("Fichier trop gros pour la destination: <S>\n",
                                                source, destination));
        }
    }
    system_calls.volume_facts = saved;
}

// Two destination paths that reach one file (here a hard link; on a stick
// A.TXT and a.txt): the second source never writes over what the first
// wrote. The same path may write its own file again, as /V does.
TEST_F(TransferTest, AFileWrittenThisRunIsNotWrittenAgainByAnotherPath) {
    const fs::path other_source = dir / "c.txt";
    const fs::path twin = dir / "twin.txt";
    write_file(source_file, "first");
    write_file(other_source, "second");
    write_file(destination_file, "old");
    DestinationRecord record = {};
    record_reset(&record);
    {
        ConsoleCapture capture;
        EXPECT_EQ(transfer_file(source.c_str(), destination.c_str(), 0,
                                TransferContext{nullptr, &record}),
                  ST_OK);
        EXPECT_EQ(transfer_file(source.c_str(), destination.c_str(), 0,
                                TransferContext{nullptr, &record}),
                  ST_OK);
        EXPECT_EQ(capture.text, "100.0%  \r100.0%  \r");
    }
    // A copy replaces its older file with a new one: the second name goes to
    // the copy the run wrote.
    std::error_code failed;
    fs::create_hard_link(destination_file, twin, failed);
    if (failed)
        GTEST_SKIP() << "no hard links here: " << failed.message();
    for (const std::uint32_t flags : {0u, XFER_NO_OVERWRITE, XFER_FORCE}) {
        SCOPED_TRACE(flags);
        const std::string other = program_path(other_source);
        const std::string twin_path = program_path(twin);
        ConsoleCapture capture;
        EXPECT_EQ(transfer_file(other.c_str(), twin_path.c_str(), flags,
                                TransferContext{nullptr, &record}),
                  ST_FILE_FAILED);
        EXPECT_EQ(capture.text,
                  host_output("Le fichier existe d\202j\205: <D>\n", other, twin_path));
        EXPECT_EQ(read_file(destination_file), "first");
    }
    // A new directory: what was written before is forgotten.
    record_reset(&record);
    {
        ConsoleCapture capture;
        const std::string other = program_path(other_source);
        EXPECT_EQ(transfer_file(other.c_str(), program_path(twin).c_str(), 0,
                                TransferContext{nullptr, &record}),
                  ST_OK);
    }
    EXPECT_EQ(read_file(twin), "second");
    EXPECT_EQ(read_file(destination_file), "first");
}

// A name in another case of a file the run wrote: where the file system
// ignores case it reaches that file, whose identity may follow the name
// asked for (FAT and exFAT through FUSE), and the listing tells the twin;
// where case counts it is a file of its own, copied. A file /Z kept counts
// as handled too.
TEST_F(TransferTest, ANameInAnotherCaseOfAFileHandledIsATwinWhereCaseIsIgnored) {
    const fs::path other_source = dir / "c.txt";
    write_file(source_file, "first");
    write_file(other_source, "second");
    const std::string other = program_path(other_source);
    const fs::path upper = dir / "B.TXT";
    const std::string upper_path = program_path(upper);
    for (const std::uint32_t first_flags : {0u, XFER_NO_OVERWRITE}) {
        SCOPED_TRACE(first_flags);
        fs::remove(upper);
        write_file(destination_file, "old");
        DestinationRecord record = {};
        record_reset(&record);
        ConsoleCapture capture;
        const StatusCode first = transfer_file(source.c_str(), destination.c_str(), first_flags,
                                               TransferContext{nullptr, &record});
        EXPECT_EQ(first, first_flags != 0 ? ST_FILE_KEPT : ST_OK);
        const bool case_ignored = fs::exists(upper);
        const std::string kept = first_flags != 0 ? "old" : "first";
        EXPECT_EQ(
            transfer_file(other.c_str(), upper_path.c_str(), 0, TransferContext{nullptr, &record}),
            case_ignored ? ST_FILE_FAILED : ST_OK);
        EXPECT_EQ(read_file(destination_file), kept);
        if (case_ignored) {
            EXPECT_EQ(
                capture.text,
                host_output(first_flags != 0 ? "Le fichier existe d\202j\205: <D>\n" : "100.0%  \r",
                            source, destination) +
                    host_output("Le fichier existe d\202j\205: <D>\n", other, upper_path));
        } else {
            EXPECT_EQ(read_file(upper), "second");
        }
    }
}

// A file system that takes only so many copies at once (btrfs: two) gets
// no more from all the directories of a run together, however many workers
// copy, and every copy gets its turn.
TEST(DestinationRecordTest, CopiesOntoAFileSystemThatTakesTwoAreNeverMore) {
    CopyTurns turns;
    std::vector<std::unique_ptr<DestinationRecord>> directories;
    directories.reserve(3);
    for (int i = 0; i < 3; ++i) {
        directories.push_back(std::make_unique<DestinationRecord>());
        directories.back()->turns = &turns;
        directories.back()->facts.copies_at_once = 2;
        directories.back()->facts_known = true;
    }
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    workers.reserve(6);
    for (int w = 0; w < 6; ++w) {
        workers.emplace_back([&, w] {
            DestinationRecord* record = directories[static_cast<std::size_t>(w % 3)].get();
            for (int copy = 0; copy < 300; ++copy) {
                record_copy_begin(record);
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --inside;
                record_copy_end(record);
                ++done;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(done.load(), 6 * 300);
    EXPECT_GE(most.load(), 1);
    EXPECT_LE(most.load(), 2);
}

// Where the volume is not one known to keep times, the time is checked
// after the close, with one status call, and set once more by the name
// when it did not take; on a local disk nothing is asked. Here the driver
// drops both.
TEST_F(TransferTest, ATimeThatDidNotTakeIsSaidWhereTheVolumeIsNotKnown) {
    VolumeFacts (*saved)(const char*) = system_calls.volume_facts;
    system_calls.volume_facts = pinned_volume_probe;
    write_file(source_file, "data");
    fs::last_write_time(source_file, odd_second_time());
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local);
        pinned_volume = VolumeFacts{local, -1};
        DestinationRecord record = {};
        record_reset(&record);
        inject_fault(CALL_SET_TIME, 1, FAULT_NO_EFFECT, 2);
        ConsoleCapture capture;
        EXPECT_EQ(transfer_file(source.c_str(), destination.c_str(), 0,
                                TransferContext{nullptr, &record}),
                  local ? ST_OK : ST_TIME_NOT_SET);
        clear_faults();
        EXPECT_EQ(capture.text,
                  host_output(local ? "100.0%  \r"
                                    : "100.0%  \rImpossible de changer date et heure du "
                                      "fichier: <D>\n",
                              source, destination));
        EXPECT_FALSE(fs::last_write_time(destination_file) ==
                     even_second_below(fs::last_write_time(source_file)));
    }
    system_calls.volume_facts = saved;
}

}  // namespace
