#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dir_entry.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/posix_conventions.h"
#include "platform/process.h"
#include "platform/volume.h"
#include "test_support.h"
#include "transfer/destination_record.h"

namespace {

// The chunk loop in the space free here, as a transfer on the walk's thread
// runs it.
StatusCode transfer_streams(FileHandle destination, FileHandle source, std::int64_t size,
                            std::uint32_t flags) {
    return transfer_chunks(destination, source, size, flags, work_space_free());
}

// With 40000 bytes of working space a copy moves 20000 bytes a chunk and a
// compare 10000, so a few tens of kilobytes give several chunks.
constexpr std::uint32_t PINNED_WORK_SPACE = 40000;

// A variable, because some tests change it; SetUp puts it back to 40000. It lives outside the
// fixture because the probe is a plain function pointer that cannot carry a test object.
std::uint32_t pinned_work_space = PINNED_WORK_SPACE;

std::uint32_t pinned_probe() {
    return pinned_work_space;
}

// Bytes that differ from chunk to chunk and hold zeros.
std::string pattern(std::size_t length) {
    std::string bytes(length, '\0');
    // Each byte depends on its index alone, so a shorter pattern is a prefix of a longer one:
    // pattern(24999) differs from pattern(25000) in length only. Without the i / 251 term the
    // bytes would repeat every 256, and chunks of such a length would all be alike.
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The search goes on behind the inserted text, so a path that itself contains `from` is not
// expanded again. `from` must not be empty, or the loop would go on finding matches in a text that
// never runs out.
void replace_all(std::string* text, const std::string& from, const std::string& to) {
    for (std::size_t at = text->find(from); at != std::string::npos;
         at = text->find(from, at + to.size()))
        text->replace(at, from.size(), to);
}

// The console bytes for `expected`, written with DOS texts and with <S> and
// <D> standing for the source and destination paths.
std::string host_output(const std::string& expected, const std::string& source,
                        const std::string& destination) {
#ifdef _WIN32
    std::string text = expected;
    const std::string& shown_source = source;
    const std::string& shown_destination = destination;
#else
    // The texts are converted before the paths go in: these come from host_path, already in the
    // host's form, and must not be converted a second time.
    std::string text = utf8_from_dos(expected.c_str());
    std::string shown_source = host_path(source.c_str());
    std::string shown_destination = host_path(destination.c_str());
#endif
    replace_all(&text, "<S>", shown_source);
    replace_all(&text, "<D>", shown_destination);
    return text;
}

struct Outcome {
    StatusCode result;
    std::string output;
};

Outcome run_transfer(const std::string& source, const std::string& destination,
                     std::uint32_t flags) {
    // Each call has its own capture, so the output belongs to this transfer alone. The caller must
    // not hold one open: the end of this one would switch it off.
    ConsoleCapture capture;
    const StatusCode result = transfer_file(source.c_str(), destination.c_str(), flags);
    return {result, capture.text};
}

// A last-write time on an odd second and a half, a day back.
fs::file_time_type odd_second_time() {
    using namespace std::chrono;
    // The file clock's epoch lies an even number of seconds from 1970 on
    // both hosts, so the parity is that of the FAT seconds.
    auto seconds_only = time_point_cast<seconds>(fs::file_time_type::clock::now()) - hours(24);
    // An odd second and a half makes each loss visible: 101.5 s must arrive as 100 s, so a copy
    // that kept the fraction or the odd second, or rounded up to 102, would be caught.
    if (seconds_only.time_since_epoch().count() % 2 == 0)
        seconds_only += seconds(1);
    return fs::file_time_type(seconds_only) + milliseconds(500);
}

std::uint32_t attributes_of(const std::string& path) {
    std::uint32_t attributes = 0;
    EXPECT_TRUE(path_attributes(path.c_str(), &attributes)) << path;
    return attributes;
}

struct TransferTest : testing::Test {
    void SetUp() override {
        dir = make_temp_dir();
        source_file = dir / "a.txt";
        destination_file = dir / "b.txt";
        source = program_path(source_file);
        destination = program_path(destination_file);
        saved_probe = system_calls.work_space;
        pinned_work_space = PINNED_WORK_SPACE;
        system_calls.work_space = pinned_probe;
    }
    void TearDown() override {
        clear_faults();
        system_calls.work_space = saved_probe;
        remove_tree(dir);
    }

    fs::path dir;
    fs::path source_file;
    fs::path destination_file;
    std::string source;  // the same files as the program names them
    std::string destination;
    std::uint32_t (*saved_probe)() = nullptr;
};

// Nothing but the files a test made itself: no copy left without its name.
void expect_only_named_files(const fs::path& directory) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind(".~mv", 0), 0u) << "left behind: " << name;
        EXPECT_NE(name.rfind("~MV", 0), 0u) << "left behind: " << name;
    }
}

// --- the table of transfers --------------------------------------------------------

struct TransferCase {
    const char* name;
    std::uint32_t flags;
    std::string source;
    std::optional<std::string> destination;  // absent: no such file
    StatusCode result;
    const char* output;                            // progress and problem lines
    std::optional<std::string> destination_after;  // absent: still no such file
};

// These must stand above the table: objects in one file are built in the order they are defined,
// and the table copies their bytes when it is built. 1000 bytes fit in one chunk of either mode.
const std::string ONE_CHUNK = pattern(1000);
const std::string FIVE_CHUNKS = pattern(50000);  // copy: three chunks
// By 10000 the compare takes 10000, 10000 and 5000 bytes, hence 40.0, 80.0 and 100.0 per cent in
// the table.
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
        fs::remove(destination_file, ignored);
        if (c.destination)
            write_file(destination_file, *c.destination);

        // Three rows to follow through. With 25000 bytes against 24999, two chunks agree and are
        // shown, then the third is short and gives the size line instead of 100.0%. With 1000
        // bytes against 1001 the whole source agrees and is shown as 100.0%, and only then does
        // the extra byte give the size line. In the zero-byte row the files differ after a zero,
        // where a compare of C strings would already have stopped.
        const Outcome outcome = run_transfer(source, destination, c.flags);

        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.output, host_output(c.output, source, destination));
        EXPECT_EQ(read_file(source_file), c.source);
        // Existence is checked apart from content, because read_file gives an empty string for a
        // missing file and could not tell it from an empty one.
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
        system_calls.work_space = real ? saved_probe : pinned_probe;
        const std::int64_t chunk = work_space_free() / 2;
        for (std::int64_t length :
             {std::int64_t{0}, std::int64_t{1}, chunk - 1, chunk, chunk + 1, 2 * chunk + 1}) {
            const std::string bytes = pattern(static_cast<std::size_t>(length));
            write_file(source_file, bytes);
            std::error_code error;
            fs::last_write_time(source_file, odd_second_time(), error);
            ASSERT_FALSE(error) << error.message();
            for (const Mode& mode : modes) {
                SCOPED_TRACE(std::to_string(length) + " bytes in chunks of " +
                             std::to_string(chunk) + ", " + mode.name);
                fs::remove(destination_file, error);
                clear_faults();
                if (mode.kernel_refuses != 0)
                    inject_fault(CALL_KERNEL_COPY, mode.kernel_refuses, RT_OTHER);

                const Outcome outcome = run_transfer(source, destination, 0);
                clear_faults();

                EXPECT_EQ(outcome.result, ST_OK);
                EXPECT_EQ(outcome.output, copy_progress(length, chunk));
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
    // 39200 / 2 = 19600 bytes a chunk, so eight whole chunks reach 156800 and a ninth of 3200 ends
    // the file. Quarters are exact in binary, so these are true ties: 12.25 goes down to 12.2,
    // 36.75 up to 36.8.
    pinned_work_space = 39200;
    write_file(source_file, pattern(160000));
    const Outcome outcome = run_transfer(source, destination, 0);
    EXPECT_EQ(outcome.result, ST_OK);
    EXPECT_EQ(outcome.output,
              "12.2%  \r24.5%  \r36.8%  \r49.0%  \r61.2%  \r73.5%  \r85.8%  \r98.0%  \r100.0%  \r");
}

// --- paths that fail -----------------------------------------------------------------

TEST_F(TransferTest, MissingSourceIsNotFound) {
    const Outcome outcome = run_transfer(source, destination, 0);
    EXPECT_EQ(outcome.result, ST_FILE_SKIPPED);
    EXPECT_EQ(outcome.output, host_output("Fichier non trouv\x82: <S>\n", source, destination));
    EXPECT_FALSE(fs::exists(destination_file));
}

// The failed create of the destination gets the line of a missing file with the source's path, so
// it reads the same as a missing source. The check at the end shows that no directory is made on
// the way.
TEST_F(TransferTest, MissingDestinationDirectoryNamesTheSource) {
    write_file(source_file, ONE_CHUNK);
    const std::string nowhere = program_path(dir / "missing" / "b.txt");
    const Outcome outcome = run_transfer(source, nowhere, 0);
    EXPECT_EQ(outcome.result, ST_FILE_SKIPPED);
    EXPECT_EQ(outcome.output, host_output("Fichier non trouv\x82: <S>\n", source, nowhere));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A destination the host cannot take is said with its own path, in copy
// and in compare alike.
TEST_F(TransferTest, DestinationTooLongForTheHostNamesTheDestination) {
    write_file(source_file, ONE_CHUNK);
    // One more than the 255 characters that common file systems allow in a single name.
    const std::string too_long = program_path(dir) + "\\" + std::string(256, 'n');
    for (const std::uint32_t flags : {std::uint32_t{0}, XFER_COMPARE}) {
        SCOPED_TRACE(flags);
        const Outcome outcome = run_transfer(source, too_long, flags);
        EXPECT_EQ(outcome.result, ST_FILE_SKIPPED);
        EXPECT_EQ(outcome.output, host_output("Chemin trop long: <D>\n", source, too_long));
    }
}

TEST_F(TransferTest, ReadOnlyDestinationIsRefusedWithoutForce) {
    struct RefusalCase {
        std::uint32_t flags;
        StatusCode result;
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
        ASSERT_TRUE(path_set_attributes(destination.c_str(), ATTR_READONLY));

        const Outcome outcome = run_transfer(source, destination, c.flags);

        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.output, host_output(c.output, source, destination));
        EXPECT_EQ(read_file(destination_file), "old");
        EXPECT_NE(attributes_of(destination) & ATTR_READONLY, 0u);
    }
}

// With force the copy goes over a read-only, hidden, system file of 3 bytes, and afterwards none
// of the three attributes is back. The attributes are set after write_file, which could not open a
// read-only file.
TEST_F(TransferTest, ForceClearsAttributesAndTheCopyTakesTheSourceTime) {
    write_file(source_file, FIVE_CHUNKS);
    const fs::file_time_type source_time = odd_second_time();
    std::error_code error;
    fs::last_write_time(source_file, source_time, error);
    ASSERT_FALSE(error) << error.message();
    write_file(destination_file, "old");
    ASSERT_TRUE(
        path_set_attributes(destination.c_str(), ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM));

    const Outcome outcome = run_transfer(source, destination, XFER_FORCE);

    EXPECT_EQ(outcome.result, ST_OK);
    EXPECT_EQ(outcome.output, "40.0%  \r80.0%  \r100.0%  \r");
    EXPECT_EQ(read_file(destination_file), FIVE_CHUNKS);
    EXPECT_EQ(attributes_of(destination) & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM), 0u);
    EXPECT_TRUE(fs::last_write_time(destination_file) ==
                even_second_below(fs::last_write_time(source_file)));
}

TEST_F(TransferTest, CompareOfEqualFilesLeavesTheDestinationAlone) {
    write_file(source_file, ONE_CHUNK);
    write_file(destination_file, ONE_CHUNK);
    // Two days back, while the source was written just now: a compare that stamped the destination
    // as a copy does would move this time.
    const fs::file_time_type old_time = odd_second_time() - std::chrono::hours(24);
    std::error_code error;
    fs::last_write_time(destination_file, old_time, error);
    ASSERT_FALSE(error) << error.message();
    const fs::file_time_type before = fs::last_write_time(destination_file);

    const Outcome outcome = run_transfer(source, destination, XFER_COMPARE);

    EXPECT_EQ(outcome.result, ST_OK);
    EXPECT_EQ(outcome.output, "C100.0%  \r");
    EXPECT_TRUE(fs::last_write_time(destination_file) == before);
}

// --- the same file by two paths ------------------------------------------------------

TEST_F(TransferTest, CopyOntoTheSourceItselfIsRefused) {
    struct SameFileCase {
        const char* name;
        std::string second_path;
        std::uint32_t flags;
    };
    // The two paths differ as text and still reach one file, so comparing strings would miss it.
    // Opening the destination for writing would empty the source, so the refusal has to come
    // before that; the check of the source's content below shows it.
    std::vector<SameFileCase> cases = {
        {"through a dot", program_path(dir) + "\\.\\a.txt", 0},
        {"with force on a read-only source", program_path(dir) + "\\.\\a.txt", XFER_FORCE},
    };
#ifndef _WIN32
    write_file(source_file, ONE_CHUNK);
    std::error_code error;
    // The link is made once, before the loop. write_file empties and refills the same file, so the
    // link still reaches the source after each rewrite.
    fs::create_hard_link(source_file, dir / "link.txt", error);
    ASSERT_FALSE(error) << error.message();
    cases.push_back({"a hard link", program_path(dir / "link.txt"), 0});
#endif
    for (const SameFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(source_file, ONE_CHUNK);
        // In the case with force the source is read-only, and must still be so after the refusal:
        // force may not clear the attribute of a file it then refuses to overwrite.
        ASSERT_TRUE(path_set_attributes(source.c_str(), c.flags & XFER_FORCE ? ATTR_READONLY : 0));

        const Outcome outcome = run_transfer(source, c.second_path, c.flags);

        EXPECT_EQ(outcome.result, ST_FILE_SKIPPED);
        EXPECT_EQ(outcome.output,
                  host_output("Source et destination identiques: <D>\n", source, c.second_path));
        EXPECT_EQ(read_file(source_file), ONE_CHUNK);
        if (c.flags & XFER_FORCE) {
            EXPECT_NE(attributes_of(source) & ATTR_READONLY, 0u);
        }
        ASSERT_TRUE(path_set_attributes(source.c_str(), 0));

        // Only the copy is refused: comparing a file with itself goes through and finds it equal.
        const Outcome compared = run_transfer(source, c.second_path, XFER_COMPARE);
        EXPECT_EQ(compared.result, ST_OK);
        EXPECT_EQ(compared.output, "C100.0%  \r");
    }
}

// --- faults ----------------------------------------------------------------------

struct Fault {
    PlatformCall call;
    // Counted from 1, among the calls of this kind.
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

        const Outcome outcome = run_transfer(source, target, c.flags);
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

            const Outcome outcome = run_transfer(source, destination, flags);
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
        const Outcome outcome = run_transfer(source, destination, 0);
        EXPECT_EQ(outcome.result, ST_FILE_SKIPPED);
        EXPECT_EQ(outcome.output, host_output("Permission refus\x82"
                                              "e: <S>\n",
                                              source, destination));
        EXPECT_EQ(read_file(destination_file), "older copy");
    }
    {
        const Outcome outcome = run_transfer(source, destination, XFER_FORCE);
        EXPECT_EQ(outcome.result, ST_OK);
        EXPECT_EQ(read_file(destination_file), ONE_CHUNK);
    }
    expect_only_named_files(dir);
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
    // For the copy, 32792 gives a buffer of 16396 and leaves 16396, exactly 16384 + 12, which is
    // refused; 32793 leaves 16397 and passes. The compare passes one byte later, at 32794.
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
            // The destination comes first here, the reverse of transfer_file. Nothing is printed
            // about the refusal at this level; the line comes with transfer_file, as the next test
            // shows.
            EXPECT_EQ(transfer_streams(pair.destination, pair.source, 1000, c.flags), c.result);
            output = capture.text;
            // The source standing at 0 proves that the refusal came before the first read, not
            // after it.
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
    const Outcome outcome = run_transfer(source, destination, 0);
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
        // The streams are told a length of 0 while the source holds 1000 bytes, as if it had grown
        // since it was measured. The chunk is still shown, as 100.0% although there is no length
        // to divide by, and the result is a read error.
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
        // The request stays set until it is forgotten, and a later case would then stop after its
        // first chunk.
        forget_stop_request();
        std::string output;
        {
            OpenPair pair;
            ASSERT_NO_FATAL_FAILURE(open_pair(source, destination, compare, &pair));
            // Reads of a compare alternate: source, destination, source, destination. The fourth
            // is thus the destination's second chunk, with the source at 20000; the ninth is the
            // source's fifth and last chunk, after which there is nothing left to cut short and
            // the result is ST_OK.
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

        const Outcome outcome = run_transfer(source, destination, 0);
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

// --- the entry points ------------------------------------------------------------------

// copy_file never compares, and takes only the overwrite policy from its
// flags; compare_file only compares.
TEST_F(TransferTest, EntryPointsTakeOnlyTheirOwnFlags) {
    struct EntryCase {
        std::uint32_t flags;
        bool compare_entry;
        StatusCode result;
        const char* destination_after;
    };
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
        const bool read_only = c.flags == XFER_FORCE;
        ASSERT_TRUE(path_set_attributes(destination.c_str(), read_only ? ATTR_READONLY : 0));
        StatusCode result;
        {
            ConsoleCapture capture;
            result = c.compare_entry ? compare_file(source.c_str(), destination.c_str())
                                     : copy_file(source.c_str(), destination.c_str(), c.flags);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(read_file(destination_file), c.destination_after);
    }
}

// --- a file past 4 GiB -------------------------------------------------------------------

// --- removable drives ----------------------------------------------------------------

// What the volume probe answers while a test pins it.
VolumeFacts pinned_volume = {true, -1};

// Answers the same for any path. TransferTest does not restore volume_facts_probe, so a test that
// points it here must save the old probe and put it back itself.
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
        const Outcome outcome = run_transfer(source, destination, 0);
        clear_faults();
        // The line is the same but the result is not: a failed create gives ST_FILE_FAILED.
        // Neither case prints progress, as the only chunk was never written.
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

#ifndef _WIN32
// The percentages of a progress run, in order.
std::vector<double> progress_values(const std::string& output, const char* marker) {
    std::vector<double> values;
    const std::size_t marker_length = std::strlen(marker);
    std::size_t start = 0;
    for (std::size_t end = output.find('\r'); end != std::string::npos;
         start = end + 1, end = output.find('\r', start)) {
        const std::string line = output.substr(start, end - start);
        if (line.compare(0, marker_length, marker) != 0 || line.size() < marker_length + 3)
            break;
        values.push_back(std::strtod(line.c_str() + marker_length, nullptr));
    }
    return values;
}

void expect_steady_progress(const std::string& output, const char* marker) {
    const std::vector<double> values = progress_values(output, marker);
    ASSERT_FALSE(values.empty());
    // Equal neighbours are allowed: with one decimal, many small chunks of a large file print the
    // same value.
    for (std::size_t i = 1; i < values.size(); ++i)
        ASSERT_LE(values[i - 1], values[i]) << "at line " << i;
    // The search starts one before the final \r, finds the end of the line before and so gives the
    // last line. With a single line there is none: npos + 1 is 0 and the whole output is taken.
    // The ASSERT on the values keeps size() - 2 from wrapping round on an empty output.
    EXPECT_EQ(output.substr(output.rfind('\r', output.size() - 2) + 1),
              std::string(marker) + "100.0%  \r");
}

// Several gigabytes of disk and a minute or so: run with MIRVEL_BIG_TESTS set.
TEST_F(TransferTest, FileOfFiveGigabytesCopiesAndCompares) {
    if (std::getenv("MIRVEL_BIG_TESTS") == nullptr)
        GTEST_SKIP() << "set MIRVEL_BIG_TESTS to run";
    system_calls.work_space = saved_probe;
    const std::int64_t size = (std::int64_t{5} << 30) + 3;
    {
        std::ofstream out(source_file, std::ios::binary);
        for (std::int64_t at :
             {std::int64_t{0}, (std::int64_t{1} << 32) - 1, std::int64_t{1} << 32, size - 1}) {
            out.seekp(at);
            out.put('M');
        }
    }
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(source_file)), size);

    const Outcome copied = run_transfer(source, destination, 0);
    EXPECT_EQ(copied.result, ST_OK);
    expect_steady_progress(copied.output, "");
    const std::string cmp = "cmp '" + source_file.string() + "' '" + destination_file.string() +
                            "'";
    EXPECT_EQ(std::system(cmp.c_str()), 0);

    const Outcome compared = run_transfer(source, destination, XFER_COMPARE);
    EXPECT_EQ(compared.result, ST_OK);
    expect_steady_progress(compared.output, "C");
}
#endif

}  // namespace
