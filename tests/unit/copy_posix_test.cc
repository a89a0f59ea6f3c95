// Copies on Linux, where the kernel moves the chunks: sources with holes
// copy to the same bytes and stay as small on disk, whether the kernel
// copies or refuses part-way; a destination that cannot have holes still
// gets every byte; the copy's final length is a write like any other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/kernel_copy.h"
#include "platform/pending_file.h"
#include "platform/posix_conventions.h"
#include "platform/process.h"
#include "platform/system_calls.h"
#include "test_support.h"
#include "transfer/transfer.h"

namespace {

constexpr std::int64_t KIB = 1024;
constexpr std::int64_t MIB = 1024 * KIB;

// With 40000 bytes of working space a copy moves 20000 bytes a chunk: chunk
// edges fall inside file-system blocks.
constexpr std::uint32_t SMALL_CHUNK_WORK_SPACE = 40000;
std::uint32_t pinned_work_space() {
    return SMALL_CHUNK_WORK_SPACE;
}

struct Range {
    std::int64_t offset;
    std::int64_t length;
};

// A file of `length` bytes with data only in `data`: elsewhere holes.
struct SparseLayout {
    const char* name;
    std::int64_t length;
    std::vector<Range> data;
};

// The real chunk is 512 KiB.
constexpr std::int64_t CHUNK = 512 * KIB;

// clang-format off
const SparseLayout LAYOUTS[] = {
    {"holes at the start, in the middle and at the end", 8 * MIB,
     {{2 * MIB, 64 * KIB}, {5 * MIB, 4 * KIB}}},
    {"data across chunk edges", 4 * MIB,
     {{CHUNK - 8 * KIB, 16 * KIB}, {3 * CHUNK - 4 * KIB, 100 * KIB}, {6 * CHUNK, CHUNK + 1}}},
    {"small islands inside one chunk", 3 * MIB,
     {{MIB + 4 * KIB, 4 * KIB}, {MIB + 64 * KIB, 4 * KIB}, {MIB + 300 * KIB, 10}}},
    {"data up to an end that is no block edge", 6 * MIB + 123,
     {{0, 1}, {6 * MIB + 123 - 1000, 1000}}},
    {"nothing but a hole", 3 * MIB + 5, {}},
};
// clang-format on

char pattern_byte(std::int64_t at) {
    return static_cast<char>((at * 7 + at / 251 + 1) & 0xFF);
}

// The file's bytes as they read: zeros in the holes.
std::string layout_bytes(const SparseLayout& layout) {
    std::string bytes(static_cast<std::size_t>(layout.length), '\0');
    for (const Range& range : layout.data) {
        for (std::int64_t at = range.offset; at < range.offset + range.length; ++at)
            bytes[static_cast<std::size_t>(at)] = pattern_byte(at);
    }
    return bytes;
}

void make_sparse(const fs::path& path, const SparseLayout& layout) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string bytes = layout_bytes(layout);
    for (const Range& range : layout.data) {
        const ssize_t done = pwrite(fd, bytes.data() + range.offset,
                                    static_cast<std::size_t>(range.length),
                                    static_cast<off_t>(range.offset));
        ASSERT_EQ(done, range.length);
    }
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(layout.length)), 0);
    ASSERT_EQ(close(fd), 0);
}

std::int64_t allocated_bytes(const fs::path& path) {
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return static_cast<std::int64_t>(status.st_blocks) * 512;
}

struct Fault {
    PlatformCall call;
    int nth;
};

// How the bytes move: by the kernel throughout, or with the kernel refusing
// at once or from the second chunk on, which leaves the rest of the file to
// read and write; and with a file system that gives 1,000 bytes a call
// (network, FUSE), which the chunk must not end at.
struct Mode {
    const char* name;
    std::vector<Fault> faults;
    std::uint32_t read_limit;
};

const Mode MODES[] = {
    {"by the kernel", {}, 0},
    {"the kernel refuses at once", {{CALL_KERNEL_COPY, 1}}, 0},
    {"the kernel refuses after the first chunk", {{CALL_KERNEL_COPY, 2}}, 0},
    {"by the kernel, 1000 bytes a call", {}, 1000},
    {"read and write, 1000 bytes a read", {{CALL_KERNEL_COPY, 1}}, 1000},
};

// The kernel is asked whatever file system the temporary directory is on.
bool kernel_asked(FileHandle /*destination*/) {
    return true;
}

struct KernelCopy : TempDirTest {
    void SetUp() override {
        TempDirTest::SetUp();
        system_calls.kernel_copy_pays = kernel_asked;
    }
    void TearDown() override {
        system_calls.work_space = host_system_calls().work_space;
        system_calls.kernel_copy_pays = host_system_calls().kernel_copy_pays;
        TempDirTest::TearDown();
    }

    // The chunk a copy moves with the working space answered now.
    static std::int64_t copy_chunk() { return work_space_free() / 2; }
};

struct Copied {
    StatusCode result;
    std::string output;
};

Copied copy_with_faults(const std::string& source, const std::string& destination,
                        const std::vector<Fault>& faults, std::uint32_t flags = 0,
                        std::uint32_t read_limit = 0) {
    clear_faults();
    for (const Fault& fault : faults)
        inject_fault(fault.call, fault.nth, RT_OTHER);
    inject_short_reads(read_limit);
    ConsoleCapture capture;
    const StatusCode result = transfer_file(source.c_str(), destination.c_str(), flags);
    clear_faults();
    return {result, capture.text};
}

TEST_F(KernelCopy, HolesStayHolesWithTheSameBytes) {
    const fs::path source_file = dir / "sparse.bin";
    const fs::path destination_file = dir / "copy.bin";
    for (bool small_chunks : {false, true}) {
        system_calls.work_space = small_chunks ? pinned_work_space : host_system_calls().work_space;
        const std::int64_t chunk = copy_chunk();
        for (const SparseLayout& layout : LAYOUTS) {
            ASSERT_NO_FATAL_FAILURE(make_sparse(source_file, layout));
            if (allocated_bytes(source_file) >= layout.length)
                GTEST_SKIP() << "the temporary directory's file system has no holes";
            const std::string bytes = layout_bytes(layout);
            for (const Mode& mode : MODES) {
                SCOPED_TRACE(std::string(layout.name) + ", chunks of " + std::to_string(chunk) +
                             ", " + mode.name);
                std::error_code ignored;
                fs::remove(destination_file, ignored);

                const Copied copied = copy_with_faults(path("sparse.bin"), path("copy.bin"),
                                                       mode.faults, 0, mode.read_limit);

                EXPECT_EQ(copied.result, ST_OK);
                EXPECT_EQ(copied.output, copy_progress(layout.length, chunk));
                EXPECT_EQ(fs::file_size(destination_file),
                          static_cast<std::uintmax_t>(layout.length));
                EXPECT_TRUE(read_file(destination_file) == bytes);
                EXPECT_TRUE(read_file(source_file) == bytes);
                EXPECT_LE(allocated_bytes(destination_file), allocated_bytes(source_file) + MIB);
                EXPECT_TRUE(fs::last_write_time(destination_file) ==
                            even_second_below(fs::last_write_time(source_file)));
            }
        }
    }
}

// Copies `source` into a new `destination` chunk by chunk with the
// platform's own call, `between(n)` run before chunk n (from 1); false on a
// failure, which leaves no copy.
template <typename Between>
bool copy_by_chunks(const std::string& source, const std::string& destination, std::uint32_t chunk,
                    Between between) {
    FileHandle from = NO_FILE;
    FileFacts facts;
    if (file_open_read(source.c_str(), &from, &facts) != 0)
        return false;
    PendingFile pending;
    bool ok = pending_create(destination.c_str(), &facts, &pending) == 0;
    std::vector<char> buffer(chunk);
    ChunkCopy copy = chunk_copy_start();
    for (int n = 1; ok; ++n) {
        between(n);
        ChunkMoved moved;
        ok = file_copy_chunk(pending.file, from, facts.length, &copy, buffer.data(), chunk,
                             &moved) &&
             !moved.read_failed && moved.write_error == 0 && moved.written == moved.got;
        if (moved.got == 0)
            break;
    }
    chunk_copy_end(&copy);
    ok = ok && pending_place(&pending, destination.c_str(), PLACE_NEW) == 0;
    if (!ok)
        pending_drop(&pending);
    (void)file_close(from);  // only read, or its test is done
    return ok;
}

// The fault framework tells whether the kernel was asked: a rule that is
// still pending afterwards was never reached.
TEST_F(KernelCopy, OnceRefusedTheRestOfTheFileIsReadAndWritten) {
    const std::uint32_t chunk = 20000;
    std::string bytes(3 * chunk + 7, '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at)
        bytes[at] = pattern_byte(static_cast<std::int64_t>(at));
    write_file(dir / "a.bin", bytes);

    // Refused in the second chunk: not asked again for the third or the end.
    ASSERT_TRUE(copy_by_chunks(path("a.bin"), path("b.bin"), chunk, [](int n) {
        if (n == 2)
            inject_fault(CALL_KERNEL_COPY, 1, RT_OTHER);
        if (n == 3)
            inject_fault(CALL_KERNEL_COPY, 1, RT_OTHER);
    }));
    EXPECT_EQ(injected_fault(CALL_KERNEL_COPY), RT_OTHER);
    EXPECT_TRUE(read_file(dir / "b.bin") == bytes);

    // The next file is offered to the kernel again.
    clear_faults();
    ASSERT_TRUE(copy_by_chunks(path("a.bin"), path("c.bin"), chunk, [](int n) {
        if (n == 1)
            inject_fault(CALL_KERNEL_COPY, 1, RT_OTHER);
    }));
    EXPECT_EQ(injected_fault(CALL_KERNEL_COPY), 0);
    EXPECT_TRUE(read_file(dir / "c.bin") == bytes);
}

// A file of 32 MiB and more is offered whole to the file system to share
// (FICLONE); one that refuses leaves the copy to the chunks, every byte.
TEST_F(KernelCopy, ACloneRefusedCopiesEveryByteAllTheSame) {
    std::string bytes((std::size_t{33} << 20) + 5, '\0');
    for (std::size_t at = 0; at < bytes.size(); at += 4093)
        bytes[at] = pattern_byte(static_cast<std::int64_t>(at));
    write_file(dir / "big.bin", bytes);
    inject_fault(CALL_CLONE, 1, RT_OTHER);
    ConsoleCapture capture;
    EXPECT_EQ(transfer_file(path("big.bin").c_str(), path("copy.bin").c_str(), 0), ST_OK);
    // The refusal was met: the rule is spent.
    EXPECT_EQ(injected_fault(CALL_CLONE), 0);
    clear_faults();
    EXPECT_TRUE(read_file(dir / "copy.bin") == bytes);
}

TEST_F(KernelCopy, CompareOfTheCopyReadsBothWhole) {
    system_calls.work_space = pinned_work_space;
    const SparseLayout& layout = LAYOUTS[1];
    ASSERT_NO_FATAL_FAILURE(make_sparse(dir / "sparse.bin", layout));
    ASSERT_EQ(copy_with_faults(path("sparse.bin"), path("copy.bin"), {}).result, ST_OK);

    const Copied same = copy_with_faults(path("sparse.bin"), path("copy.bin"), {}, XFER_COMPARE);
    EXPECT_EQ(same.result, ST_OK);

    // One byte changed in a hole of the copy.
    const int fd = open((dir / "copy.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "x", 1, 2 * MIB), 1);
    close(fd);
    const Copied different = copy_with_faults(path("sparse.bin"), path("copy.bin"), {},
                                              XFER_COMPARE);
    EXPECT_EQ(different.result, ST_DIFFERENT_FILES);
}

// Past a chunk that is all hole, the destination's side of the next one's
// data, and of the last call that gives the copy its length, fails as a
// write: each is a write of its own, and a hole is none.
TEST_F(KernelCopy, FinalLengthThatCannotBeSetIsAWriteFailure) {
    system_calls.work_space = pinned_work_space;
    // Five chunks of 20000 bytes: one block of data in the first and in the
    // third, holes elsewhere.
    const SparseLayout layout = {"data, a hole, data, a hole", 100000, {{0, 4096}, {40960, 4096}}};
    ASSERT_NO_FATAL_FAILURE(make_sparse(dir / "sparse.bin", layout));
    if (allocated_bytes(dir / "sparse.bin") >= layout.length)
        GTEST_SKIP() << "the temporary directory's file system has no holes";
    struct FailureCase {
        int nth_write;
        const char* output;
    };
    // clang-format off
    const FailureCase cases[] = {
        {2, "20.0%  \r40.0%  \rEcriture impossible: <S>\n"},
        {3, "20.0%  \r40.0%  \r60.0%  \r80.0%  \r100.0%  \rEcriture impossible: <S>\n"},
    };
    // clang-format on
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.nth_write);
        const Copied copied = copy_with_faults(path("sparse.bin"), path("copy.bin"),
                                               {{CALL_WRITE, c.nth_write}});
        EXPECT_EQ(copied.result, ST_WRITE_FAILED);
        std::string expected = c.output;
        expected.replace(expected.find("<S>"), 3, host_path(path("sparse.bin").c_str()));
        EXPECT_EQ(copied.output, expected);
        // The copy that failed was dropped before it had a name.
        EXPECT_FALSE(fs::exists(dir / "copy.bin"));
    }
}

// A destination without holes gets them as zeros, as everything else: a
// fifo, which the chunk loop is given open (a copy never opens one itself).
TEST_F(KernelCopy, DestinationWithoutHolesGetsEveryByte) {
    const SparseLayout& layout = LAYOUTS[2];
    ASSERT_NO_FATAL_FAILURE(make_sparse(dir / "sparse.bin", layout));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // Open before the copy, so that the copy's open finds a reader; read
    // until the copy has ended and nothing is left.
    const int fifo = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    std::atomic<bool> copy_ended{false};
    std::string received;
    std::thread reader([&] {
        char piece[65536];
        for (;;) {
            const ssize_t got = read(fifo, piece, sizeof piece);
            if (got > 0) {
                received.append(piece, static_cast<std::size_t>(got));
            } else if (got == 0 && copy_ended) {
                return;
            } else if (got < 0 && errno != EAGAIN) {
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    FileHandle source = NO_FILE;
    FileFacts facts;
    ASSERT_EQ(file_open_read(path("sparse.bin").c_str(), &source, &facts), 0);
    const FileHandle destination = open((dir / "fifo").c_str(), O_WRONLY);
    StatusCode result = ST_OK;
    {
        ConsoleCapture capture;
        result = transfer_chunks(destination, source, facts.length, 0, secure_work_space(0));
    }
    (void)file_close(destination);  // only read, or its test is done
    (void)file_close(source);       // only read, or its test is done
    copy_ended = true;
    reader.join();
    close(fifo);
    EXPECT_EQ(result, ST_OK);
    EXPECT_TRUE(received == layout_bytes(layout));
}

}  // namespace
