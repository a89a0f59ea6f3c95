// One chunk of a copy moved by the host's own means: on Linux the
// kernel's copy, which keeps holes and shares extents.
#pragma once

#include <cstdint>

#include "platform/file_handle.h"

// What one chunk of a copy moved.
struct ChunkMoved {
    std::uint32_t got;      // bytes taken from the source
    std::uint32_t written;  // bytes that reached the destination
    bool read_failed;       // the source failed to give the rest: the copy cannot go on
    int write_error;        // 0, or the RT_* error that stopped the destination's side
};
// How a host's copy of one file pair stands between two chunks. POSIX: the
// destination was empty when it began, so both files are covered at the
// same offset, `position`; the descriptors' own offsets follow it only where
// the calls that use them need it. Win32 copies through the caller's buffer
// and carries nothing.
struct ChunkCopy {
#ifndef _WIN32
    int source;  // -1 until the first chunk
    int destination;
    bool by_kernel;               // false once the kernel refused: read and write
    bool skip_holes;              // the source has holes and the destination can have them
    std::int64_t position;        // bytes of the source covered, in both files
    std::int64_t source_at;       // the source descriptor's offset
    std::int64_t destination_at;  // the destination descriptor's offset
    std::int64_t expected_end;    // the source's length when it was opened
    std::int64_t written_end;     // the destination's length, without the holes skipped at its end
    std::int64_t shared_end;      // up to here the destination already holds the source
    std::int64_t data_start;      // from the last look on: a hole up to data_start, data up to
    std::int64_t data_end;        // data_end, then unknown
#endif
};
// A record for a new pair, which its first chunk sets up.
ChunkCopy chunk_copy_start();
// Ends the pair's copy: the record holds nothing of it any more.
void chunk_copy_end(ChunkCopy* copy);
// One chunk of a copy, moved by the host where it has a way of its own
// (POSIX: the kernel's copy); false where it has none (Win32), and the caller
// reads the chunk into its buffer and writes it. The chunk is the next `size`
// bytes of `source`, fewer only at its end, to the same place in
// `destination`. A pair's first chunk starts at the start of both files,
// opened just before, the destination empty, `source_length` the source's
// length then; each later chunk starts where the last ended. POSIX skips the
// source's holes, gives the copy its length once the source has ended (`got`
// 0), and where the kernel refuses goes on through `buffer` (`size` bytes)
// with read and write.
//
// `copy` is what the host carries from one chunk of the pair to the next:
// the caller keeps one for each file it copies, from chunk_copy_start
// before the first chunk to chunk_copy_end after the last.
[[nodiscard]] bool file_copy_chunk(FileHandle destination, FileHandle source,
                                   std::int64_t source_length, ChunkCopy* copy, void* buffer,
                                   std::uint32_t size, ChunkMoved* moved);
