#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/kernel_copy.h"
#include "platform/process.h"
#include "transfer/transfer.h"

namespace {

// Stack that must stay free below the chunk buffers.
constexpr std::uint32_t STACK_RESERVE = 16 * 1024 + 12;

// Sizes and the running counts of one transfer.
struct ChunkCounts {
    std::int64_t size;        // the source's length when it was opened
    std::int64_t total_in;    // bytes read from the source
    std::int64_t total_done;  // bytes written, or matched
};

double percent_done(const ChunkCounts& counts) {
    // A source that was empty when measured may still yield data.
    if (counts.size <= 0)
        return 100.0;
    return static_cast<double>(counts.total_done) * 100.0 / static_cast<double>(counts.size);
}

// Below this a percentage has a binary fraction and fits the arithmetic of
// tenths_text (2^52 would have none).
constexpr double TENTHS_LIMIT = 4.0e15;

// "%.1f" of a value from 0 up to TENTHS_LIMIT: the exact binary value rounded
// to the nearest tenth, a tie to the even one, as printf rounds it, at a
// fraction of printf's cost, which shows on files of thousands of chunks that
// the kernel copies or skips. Returns the end of the text (at most 20 bytes).
char* tenths_text(double value, char* text) {
    // value = mantissa * 2^-shift, the mantissa a 53-bit integer, shift > 0.
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    const std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int shift = 53 - exponent;
    const std::uint64_t scaled = mantissa * 10;  // below 2^57
    std::uint64_t tenths = 0;                    // below a twentieth when shift > 57
    if (shift <= 57) {
        tenths = scaled >> shift;
        const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (tenths & 1) != 0))
            ++tenths;
    }
    char digits[20];
    int count = 0;
    std::uint64_t whole = tenths / 10;
    do {
        digits[count++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (count > 0)
        *text++ = digits[--count];
    *text++ = '.';
    *text++ = static_cast<char>('0' + tenths % 10);
    return text;
}

void print_progress(Output* output, const char* marker, const ChunkCounts& counts) {
    // Wide enough for any percentage of a 64-bit count.
    char line[64];
    const double percent = percent_done(counts);
    if (percent >= TENTHS_LIMIT) {
        const int length = std::snprintf(line, sizeof line, "%s%.1f%%  \r", marker, percent);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof line)
            console_bytes(output, line, static_cast<std::size_t>(length));
        return;
    }
    // The same line built by hand; the marker is at most one letter.
    char* end = line;
    while (*marker != '\0')
        *end++ = *marker++;
    end = tenths_text(percent, end);
    std::memcpy(end, "%  \r", 4);
    console_bytes(output, line, static_cast<std::size_t>(end + 4 - line));
}

// After a chunk: false when a stop has been requested and the file is not
// complete yet. A file whose last chunk is written is finished instead.
bool may_go_on(const ChunkCounts& counts) {
    if (counts.total_in == counts.size)
        return true;
    between_chunks();
    return !stop_requested();
}

// Fills `buffer` with `size` bytes, fewer only where the file ends: a file
// system that gives less than asked (network, FUSE) is asked again. `left`
// is what the file holds still by the length it had when opened: once that
// is in, asking again would only meet the end, and the next chunk's read
// tells whether the file has grown. False when the file fails to give its
// data; what came before the failure is in *got all the same.
bool read_chunk(FileHandle file, char* buffer, std::uint32_t size, std::int64_t left,
                std::uint32_t* got) {
    *got = 0;
    while (*got < size) {
        std::uint32_t done = 0;
        if (file_read(file, buffer + *got, size - *got, &done) != 0)
            return false;
        if (done == 0)
            break;
        *got += done;
        if (*got >= left)
            break;
    }
    return true;
}

std::int64_t source_left(const ChunkCounts& counts) {
    return counts.size - counts.total_in;
}

// One chunk of a copy: moved by the host itself where it can (on Linux by
// the kernel), otherwise read into the buffer and written from it.
ChunkMoved move_chunk(FileHandle destination, FileHandle source, ChunkCopy* copy, char* buffer,
                      std::uint32_t chunk, const ChunkCounts& counts) {
    ChunkMoved moved = {0, 0, false, 0};
    if (file_copy_chunk(destination, source, counts.size, copy, buffer, chunk, &moved))
        return moved;
    moved.read_failed = !read_chunk(source, buffer, chunk, source_left(counts), &moved.got);
    if (moved.got > 0)
        moved.write_error = file_write(destination, buffer, moved.got, &moved.written);
    return moved;
}

StatusCode copy_chunks(FileHandle destination, FileHandle source, ChunkCopy* copy, char* buffer,
                       std::uint32_t chunk, ChunkCounts* counts, Output* output) {
    for (;;) {
        const ChunkMoved moved = move_chunk(destination, source, copy, buffer, chunk, *counts);
        // A write error with nothing to write: the copy could not be given its length.
        if (moved.got == 0 && moved.write_error != 0)
            return length_failure_result(moved.write_error, counts->total_done);
        // A write that a stop cut short ends the copy as the stop does.
        if (moved.written != moved.got && stop_requested())
            return ST_INTERRUPTED;
        if (moved.written != moved.got)
            return write_failure_result(moved.write_error, counts->total_done + moved.written);
        if (moved.got > 0) {
            counts->total_in += moved.got;
            counts->total_done += moved.written;
            print_progress(output, "", *counts);
            if (!may_go_on(*counts))
                return ST_INTERRUPTED;
        }
        if (moved.read_failed)
            return ST_READ_ERROR;
        if (moved.got == 0)
            break;
    }
    return counts->total_in != counts->size ? ST_READ_ERROR : ST_OK;
}

// A destination that fails to give its data is a read error as a source's
// is, not a shorter file.
StatusCode compare_chunks(FileHandle destination, FileHandle source, char* source_buffer,
                          char* destination_buffer, std::uint32_t chunk, ChunkCounts* counts,
                          Output* output) {
    for (;;) {
        std::uint32_t got = 0;
        if (!read_chunk(source, source_buffer, chunk, source_left(*counts), &got))
            return ST_READ_ERROR;
        if (got == 0)
            break;
        counts->total_in += got;
        std::uint32_t other = 0;
        if (!read_chunk(destination, destination_buffer, got, got, &other))
            return ST_READ_ERROR;
        if (other != got)
            return ST_DIFFERENT_SIZES;
        if (std::memcmp(source_buffer, destination_buffer, got) != 0)
            return ST_DIFFERENT_FILES;
        counts->total_done += other;
        print_progress(output, "C", *counts);
        if (!may_go_on(*counts))
            return ST_INTERRUPTED;
    }
    if (counts->total_in != counts->size)
        return ST_READ_ERROR;
    // The destination must end where the source did.
    std::uint32_t beyond = 0;
    if (!read_chunk(destination, destination_buffer, 1, 1, &beyond))
        return ST_READ_ERROR;
    return beyond != 0 ? ST_DIFFERENT_SIZES : ST_OK;
}

std::uint32_t buffer_count(std::uint32_t flags) {
    return (flags & XFER_COMPARE) != 0 ? 2 : 1;
}

std::uint32_t chunk_size(std::uint32_t work, std::uint32_t flags) {
    return (work / 2) / buffer_count(flags);
}

// Each buffer must leave the reserve free below it.
bool buffers_fit(std::uint32_t work, std::uint32_t flags) {
    if (work < MIN_WORK_SPACE)
        return false;
    const std::uint32_t chunk = chunk_size(work, flags);
    std::uint32_t left = work;
    for (std::uint32_t i = 0; i < buffer_count(flags); ++i) {
        if (left < chunk + 1 || left - (chunk + 1) < STACK_RESERVE)
            return false;
        left -= chunk + 1;
    }
    return true;
}

// The file sizes at which 32-bit file systems stop a file: FAT at 4 GiB - 1,
// drivers with signed sizes at 2 GiB or just below.
bool at_size_limit(std::int64_t length) {
    return length == 0x7FFFFFFFLL || length == 0x80000000LL || length == 0xFFFFFFFFLL;
}

}  // namespace

// A destination with no room left (or a quota used up) is said as such, as
// a create that meets it is.
StatusCode write_failure_result(int error, std::int64_t length_reached) {
    if (error == RT_FILE_TOO_LARGE || (error != 0 && at_size_limit(length_reached)))
        return ST_FILE_TOO_LARGE;
    if (error == RT_NO_SPACE)
        return RT_NO_SPACE;
    return ST_WRITE_FAILED;
}

// A copy whose holes were skipped gets its length last. Past 2 GiB - 1 that
// fails only where sizes are 32-bit, with whatever error the driver picks
// (fusefat answers EPERM): the file is too large for that destination.
StatusCode length_failure_result(int error, std::int64_t length) {
    if (length > 0x7FFFFFFFLL)
        return ST_FILE_TOO_LARGE;
    return write_failure_result(error, length);
}

// The walk's figure, wherever the thread doing the file has room for the
// buffers it gives: a file takes the same chunks whichever thread does it,
// and so prints the same percentages. The space free here otherwise.
std::uint32_t secure_work_space(std::uint32_t flags, std::uint32_t measured) {
    const std::uint32_t here = work_space_free();
    const std::uint64_t needed =
        std::uint64_t{buffer_count(flags)} * (chunk_size(measured, flags) + 1) + STACK_RESERVE;
    const std::uint32_t work = measured != 0 && needed <= here ? measured : here;
    return buffers_fit(work, flags) ? work : 0;
}

// The figure was measured a frame or two above this one; what those frames
// take is far less than the reserve left free below the buffers.
StatusCode transfer_chunks(FileHandle destination, FileHandle source, std::int64_t size,
                           std::uint32_t flags, std::uint32_t work, Output* output) {
    const bool compare = (flags & XFER_COMPARE) != 0;
    if (!buffers_fit(work, flags))
        return ST_LACK_OF_MEMORY;
    const std::uint32_t chunk = chunk_size(work, flags);

    // The buffers live in this frame, so they are taken here and go when the
    // routine returns.
    char* buffers[2] = {nullptr, nullptr};
    for (std::uint32_t i = 0; i < buffer_count(flags); ++i)
        buffers[i] = static_cast<char*>(__builtin_alloca(chunk + 1));

    ChunkCounts counts = {size, 0, 0};
    if (compare)
        return compare_chunks(destination, source, buffers[0], buffers[1], chunk, &counts, output);
    // What the host carries from chunk to chunk lives for this file's copy.
    ChunkCopy copy = chunk_copy_start();
    const StatusCode result = copy_chunks(destination, source, &copy, buffers[0], chunk, &counts,
                                          output);
    chunk_copy_end(&copy);
    return result;
}
