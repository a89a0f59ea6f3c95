#include <cstdio>
#include <cstring>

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

void print_progress(const char* marker, const ChunkCounts& counts) {
    // Wide enough for any percentage of a 64-bit count.
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s%.1f%%  \r", marker,
                                     percent_done(counts));
    if (length > 0 && static_cast<std::size_t>(length) < sizeof line)
        console_bytes(line, static_cast<std::size_t>(length));
}

// After a chunk: false when a stop has been requested and the file is not
// complete yet. A file whose last chunk is written is finished instead.
bool may_go_on(const ChunkCounts& counts) {
    if (counts.total_in == counts.size)
        return true;
    if (chunk_pause != nullptr)
        chunk_pause();
    return !stop_requested();
}

// A read error ends the data like the end of the file does; the count
// check after the loop tells the two apart.
std::uint32_t read_chunk(FileHandle file, char* buffer, std::uint32_t size) {
    std::uint32_t got = 0;
    file_read(file, buffer, size, &got);
    return got;
}

StatusCode copy_chunks(FileHandle destination, FileHandle source, char* buffer, std::uint32_t chunk,
                       ChunkCounts* counts) {
    for (;;) {
        const std::uint32_t got = read_chunk(source, buffer, chunk);
        if (got == 0)
            break;
        counts->total_in += got;
        std::uint32_t written = 0;
        file_write(destination, buffer, got, &written);
        if (written != got)
            return ST_WRITE_FAILED;
        counts->total_done += written;
        print_progress("", *counts);
        if (!may_go_on(*counts))
            return ST_INTERRUPTED;
    }
    return counts->total_in != counts->size ? ST_READ_ERROR : ST_OK;
}

StatusCode compare_chunks(FileHandle destination, FileHandle source, char* source_buffer,
                          char* destination_buffer, std::uint32_t chunk, ChunkCounts* counts) {
    for (;;) {
        const std::uint32_t got = read_chunk(source, source_buffer, chunk);
        if (got == 0)
            break;
        counts->total_in += got;
        const std::uint32_t other = read_chunk(destination, destination_buffer, got);
        if (other != got)
            return ST_DIFFERENT_SIZES;
        if (std::memcmp(source_buffer, destination_buffer, got) != 0)
            return ST_DIFFERENT_FILES;
        counts->total_done += other;
        print_progress("C", *counts);
        if (!may_go_on(*counts))
            return ST_INTERRUPTED;
    }
    if (counts->total_in != counts->size)
        return ST_READ_ERROR;
    // The destination must end where the source did.
    if (read_chunk(destination, destination_buffer, 1) != 0)
        return ST_DIFFERENT_SIZES;
    return ST_OK;
}

}  // namespace

void (*chunk_pause)() = nullptr;

StatusCode transfer_streams(FileHandle destination, FileHandle source, std::int64_t size,
                            std::uint32_t flags) {
    const bool compare = (flags & XFER_COMPARE) != 0;
    const std::uint32_t work = work_space_free();
    if (work < MIN_WORK_SPACE)
        return ST_LACK_OF_MEMORY;
    const std::uint32_t buffer_count = compare ? 2 : 1;
    const std::uint32_t chunk = (work / 2) / buffer_count;

    // The buffers live in this frame, so they are taken here and go when the
    // routine returns; each must leave the reserve free below it.
    std::uint32_t left = work;
    char* buffers[2] = {nullptr, nullptr};
    for (std::uint32_t i = 0; i < buffer_count; ++i) {
        if (left < chunk + 1 || left - (chunk + 1) < STACK_RESERVE)
            return ST_LACK_OF_MEMORY;
        left -= chunk + 1;
        buffers[i] = static_cast<char*>(__builtin_alloca(chunk + 1));
    }

    ChunkCounts counts = {size, 0, 0};
    if (compare)
        return compare_chunks(destination, source, buffers[0], buffers[1], chunk, &counts);
    return copy_chunks(destination, source, buffers[0], chunk, &counts);
}
