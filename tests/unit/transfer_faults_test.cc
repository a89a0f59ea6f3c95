// One file's transfer with a platform call made to fail: each fault said once,
// with its text and path, and the older copy left as it was.
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "test_support.h"

namespace {

struct Fault {
    PlatformCall call;
    int nth;
    int error;
};
constexpr Fault NO_FAULT = {CALL_COUNT, 0, 0};

struct FaultCase {
    const char* name;
    std::uint32_t flags;
    Fault first;
    Fault second;
    StatusCode result;
    const char* output;
};

// Copies of 50000 bytes in chunks of 20000, compares with an identical copy
// in chunks of 10000. The destination is closed before the source.
// clang-format off
const FaultCase FAULT_CASES[] = {
    {"write fails", 0, {CALL_WRITE, 1, RT_IO_ERROR}, NO_FAULT, ST_WRITE_FAILED,
     "Ecriture impossible: <S>\n"},
    {"write finds no room", 0, {CALL_WRITE, 1, RT_NO_SPACE}, NO_FAULT, RT_NO_SPACE,
     "Disque plein: <S>\n"},
    // A copy that failed is dropped: no time is set on it, nor said.
    {"lines of a failing copy in order", 0, {CALL_WRITE, 2, RT_IO_ERROR},
     {CALL_SET_TIME, 1, RT_ACCESS}, ST_WRITE_FAILED, "40.0%  \rEcriture impossible: <S>\n"},
    {"read fails", 0, {CALL_READ, 2, RT_OTHER}, NO_FAULT, ST_READ_ERROR,
     "40.0%  \rErreur lecture: <S>\n"},
    {"set time fails", 0, {CALL_SET_TIME, 1, RT_ACCESS}, NO_FAULT, ST_TIME_NOT_SET,
     "40.0%  \r80.0%  \r100.0%  \rImpossible de changer date et heure du fichier: <D>\n"},
    {"source time unreadable", 0, {CALL_GET_TIME, 1, RT_OTHER}, NO_FAULT, ST_TIME_NOT_SET,
     "40.0%  \r80.0%  \r100.0%  \rImpossible de changer date et heure du fichier: <D>\n"},
    {"close of the copy fails", 0, {CALL_CLOSE, 1, RT_NO_SPACE}, NO_FAULT, ST_WRITE_FAILED,
     "40.0%  \r80.0%  \r100.0%  \rEcriture impossible: <S>\n"},
    {"close fails after a failed read: one result line", 0, {CALL_READ, 3, RT_OTHER},
     {CALL_CLOSE, 1, RT_NO_SPACE}, ST_READ_ERROR, "40.0%  \r80.0%  \rErreur lecture: <S>\n"},
    {"close fails in compare mode", XFER_COMPARE, {CALL_CLOSE, 1, RT_NO_SPACE}, NO_FAULT, ST_OK,
     "C20.0%  \rC40.0%  \rC60.0%  \rC80.0%  \rC100.0%  \r"},
    // Failed opens, by runtime error number.
    {"open 2", 0, {CALL_OPEN_READ, 1, 2}, NO_FAULT, ST_FILE_SKIPPED, "Fichier non trouv\x82: <S>\n"},
    {"open 5", 0, {CALL_OPEN_READ, 1, 5}, NO_FAULT, ST_FILE_SKIPPED,
     "Permission refus\x82" "e: <S>\n"},
    {"open 35", 0, {CALL_OPEN_READ, 1, 35}, NO_FAULT, ST_FILE_SKIPPED,
     "Le fichier existe d\x82" "j\x85: <S>\n"},
    {"open 3", 0, {CALL_OPEN_READ, 1, 3}, NO_FAULT, ST_SKIP_DIR, "Chemin non trouv\x82: <S>\n"},
    {"open 4", 0, {CALL_OPEN_READ, 1, 4}, NO_FAULT, ST_LEAVE_DIR, "Trop de fichiers ouverts: <S>\n"},
    {"open 15", 0, {CALL_OPEN_READ, 1, 15}, NO_FAULT, ST_LEAVE_DIR, "Lecteur invalide: <S>\n"},
    {"open 23", 0, {CALL_OPEN_READ, 1, 23}, NO_FAULT, ST_LEAVE_DIR,
     "Trop de fichiers ouverts: <S>\n"},
    {"open 28", 0, {CALL_OPEN_READ, 1, 28}, NO_FAULT, ST_LEAVE_DIR, "Disque plein: <S>\n"},
    {"open 30", 0, {CALL_OPEN_READ, 1, 30}, NO_FAULT, ST_LEAVE_DIR,
     "Disque en lecture seule: <S>\n"},
    {"open 22", 0, {CALL_OPEN_READ, 1, 22}, NO_FAULT, ST_FILE_FAILED, "numero 22: <S>\n"},
    {"open for writing names the source", 0, {CALL_OPEN_WRITE, 1, 28}, NO_FAULT, ST_LEAVE_DIR,
     "Disque plein: <S>\n"},
    {"open of the compared file", XFER_COMPARE, {CALL_OPEN_READ, 2, 5}, NO_FAULT,
     ST_FILE_SKIPPED, "Permission refus\x82" "e: <S>\n"},
    // Bytes the destination cannot store as a name: said with the destination.
    {"create of a name the destination refuses", 0, {CALL_OPEN_WRITE, 1, ST_NAME_REFUSED},
     NO_FAULT, ST_FILE_FAILED, "Nom refus\x82 par la destination: <D>\n"},
    {"compared file of a name the destination refuses", XFER_COMPARE,
     {CALL_OPEN_READ, 2, ST_NAME_REFUSED}, NO_FAULT, ST_FILE_FAILED,
     "Nom refus\x82 par la destination: <D>\n"},
};
// clang-format on

TEST_F(TransferTest, FaultsAreReportedOnce) {
    int case_number = 0;
    for (const FaultCase& c : FAULT_CASES) {
        SCOPED_TRACE(c.name);
        // A failed close leaves its file open: each case has its own.
        const fs::path target_file = dir / ("fault" + std::to_string(++case_number));
        const std::string target = program_path(target_file);
        write_file(source_file, FIVE_CHUNKS);
        const bool compare = (c.flags & XFER_COMPARE) != 0;
        if (compare)
            write_file(target_file, FIVE_CHUNKS);
        clear_faults();
        for (const Fault& fault : {c.first, c.second}) {
            if (fault.call != CALL_COUNT)
                inject_fault(fault.call, fault.nth, fault.error);
        }

        const TransferOutcome outcome = run_transfer(source, target, c.flags);
        clear_faults();

        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.output, host_output(c.output, source, target));
        EXPECT_EQ(read_file(source_file), FIVE_CHUNKS);
        // A copy that failed, whatever the step, leaves no file at all.
        const bool failed = c.result != ST_OK && c.result != ST_TIME_NOT_SET;
        if (failed && !compare) {
            EXPECT_FALSE(fs::exists(target_file));
        }
    }
    expect_only_named_files(dir);
}

// An older copy survives every failure of the copy that was to replace it:
// bytes, time and read-only attribute, under /R too, whose clearing waits
// for a complete copy.
TEST_F(TransferTest, AFailedCopyLeavesTheOlderCopyAsItWas) {
    const struct {
        const char* name;
        std::uint32_t flags;
        Fault fault;
        StatusCode result;
    } cases[] = {
        {"write fails", 0, {CALL_WRITE, 2, RT_IO_ERROR}, ST_WRITE_FAILED},
        {"disk full part-way", 0, {CALL_WRITE, 2, RT_NO_SPACE}, RT_NO_SPACE},
        {"disk full at once", 0, {CALL_WRITE, 1, RT_NO_SPACE}, RT_NO_SPACE},
        {"read fails", 0, {CALL_READ, 2, RT_IO_ERROR}, ST_READ_ERROR},
        {"too large", 0, {CALL_WRITE, 2, RT_FILE_TOO_LARGE}, ST_FILE_TOO_LARGE},
        {"close fails", 0, {CALL_CLOSE, 1, RT_NO_SPACE}, ST_WRITE_FAILED},
        {"flush fails", XFER_VERIFY, {CALL_FLUSH, 1, RT_OTHER}, ST_WRITE_FAILED},
        {"read-back differs", XFER_VERIFY, {CALL_WRITE, 1, FAULT_CORRUPT_DATA}, ST_COPY_DIFFERS},
        {"no room for the new file", 0, {CALL_OPEN_WRITE, 1, RT_NO_SPACE}, ST_LEAVE_DIR},
    };
    for (const auto& c : cases) {
        for (const std::uint32_t flags : {c.flags, c.flags | XFER_FORCE}) {
            SCOPED_TRACE(std::string(c.name) + (flags & XFER_FORCE ? " /R" : ""));
            write_file(source_file, FIVE_CHUNKS);
            (void)path_set_attributes(destination.c_str(), 0);  // where a file is left from before
            write_file(destination_file, "older copy");
            const fs::file_time_type old_time = fs::last_write_time(destination_file);
            const bool read_only = (flags & XFER_FORCE) != 0;
            if (read_only) {
                ASSERT_TRUE(path_set_attributes(destination.c_str(), ATTR_READONLY));
            }
            inject_fault(c.fault.call, c.fault.nth, c.fault.error);

            const TransferOutcome outcome = run_transfer(source, destination, flags);
            clear_faults();

            EXPECT_EQ(outcome.result, c.result);
            EXPECT_EQ(read_file(destination_file), "older copy");
            EXPECT_TRUE(fs::last_write_time(destination_file) == old_time);
            std::uint32_t attributes = 0;
            ASSERT_TRUE(path_attributes(destination.c_str(), &attributes));
            EXPECT_EQ((attributes & ATTR_READONLY) != 0, read_only);
            expect_only_named_files(dir);
        }
    }
    (void)path_set_attributes(destination.c_str(), 0);  // where a file is left from before
}

// The rules the open for writing kept stand for a copy written aside: each
// is checked on the final name, and the file there is left as it was.
TEST_F(TransferTest, TheFinalNameIsJudgedAsAnOpenForWritingJudgedIt) {
    write_file(source_file, ONE_CHUNK);
    write_file(destination_file, "older copy");
    ASSERT_TRUE(path_set_attributes(destination.c_str(), ATTR_READONLY));
    {
        const TransferOutcome outcome = run_transfer(source, destination, 0);
        EXPECT_EQ(outcome.result, ST_FILE_SKIPPED);
        EXPECT_EQ(outcome.output, host_output("Permission refus\x82"
                                              "e: <S>\n",
                                              source, destination));
        EXPECT_EQ(read_file(destination_file), "older copy");
    }
    {
        const TransferOutcome outcome = run_transfer(source, destination, XFER_FORCE);
        EXPECT_EQ(outcome.result, ST_OK);
        EXPECT_EQ(read_file(destination_file), ONE_CHUNK);
    }
    expect_only_named_files(dir);
}

}  // namespace
