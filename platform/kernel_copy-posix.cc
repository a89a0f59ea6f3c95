// The chunks of a copy on POSIX hosts, moved by the kernel where it can
// (copy_file_range, shared extents), else read and written; the source's
// holes are kept. Also the table's entries for the kernel's copy of a
// range, the length given at the end, and whether the kernel's copy pays.
#include "platform/kernel_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/host-posix.h"
#include "platform/system_calls.h"

int host::clone_file(FileHandle source, FileHandle destination) {
    return ioctl(descriptor(destination), FICLONE, descriptor(source)) == 0 ? 0 : last_error();
}

// The descriptor's offset is left where the look put it: the caller
// records it.
int host::seek_data(FileHandle file, std::int64_t from, bool hole, std::int64_t* at) {
    const off_t found = lseek(descriptor(file), static_cast<off_t>(from),
                              hole ? SEEK_HOLE : SEEK_DATA);
    if (found >= 0) {
        *at = found;
        return 0;
    }
    if (errno != ENXIO)
        return last_error();
    *at = -1;
    return 0;
}

// The kernel moves a copy's bytes (copy_file_range): they never come up to
// the program, and a file system that can share extents, or copy on its
// server, does that instead. Only the source's data is moved: its holes are
// skipped, so that they stay holes in the copy, which gets its length at the
// end. Where the kernel refuses, the rest of the file goes through the
// caller's buffer with read and write, holes still skipped. Whatever error
// the kernel gave, those calls then meet it themselves, on the side where it
// lies, so that it keeps the meaning it has in a plain copy.

namespace {

constexpr ChunkCopy NO_CHUNK_COPY = {-1, -1, false, false, 0, 0, 0, 0, 0, 0, 0, 0};

// The smallest hole a file system keeps.
constexpr std::int64_t HOLE_WORTH = 4096;

// Fewer blocks than the length needs: the file has holes (or is compressed,
// which the look at its data then shows).
bool may_have_holes(const struct stat& status) {
    return status.st_blocks < (status.st_size + 511) / 512;
}

bool is_regular_file(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// From this length on a file is shared whole at its first chunk, where the
// file system can (FICLONE): one call instead of one a chunk, which adds up
// (on XFS 16 us each, a 1 GiB file 33 ms against 0.1 ms), and the chunks
// then find their bytes in place. A smaller file is copied chunk by chunk,
// its extents shared all the same by the kernel's copy, so that a copy cut
// short holds just the chunks done.
constexpr std::int64_t SHARE_WHOLE_FROM = std::int64_t{32} << 20;

void share_whole_file(ChunkCopy* copy) {
    if (system_calls.clone_file(copy->source, copy->destination) != 0)
        return;
    struct stat status;
    if (fstat(copy->destination, &status) != 0) {
        // How much the clone gave cannot be told: read and write it all again.
        copy->by_kernel = false;
        return;
    }
    copy->shared_end = status.st_size;
    copy->written_end = status.st_size;
}

// The copy of a new pair. Below one block a file has no hole worth keeping,
// so only longer ones are looked at.
ChunkCopy started_copy(int destination, int source, std::int64_t length, std::uint32_t chunk) {
    ChunkCopy copy = NO_CHUNK_COPY;
    copy.source = source;
    copy.destination = destination;
    copy.expected_end = length;
    // A length of 0 says nothing of what a pseudo-file yields: it is read.
    // A file of one chunk goes to the kernel in one call, as cheap as a read
    // and a write, without a look at the file system.
    copy.by_kernel = length > 0;
    if (copy.by_kernel && length > static_cast<std::int64_t>(chunk))
        copy.by_kernel = system_calls.kernel_copy_pays(static_cast<FileHandle>(destination));
    struct stat status;
    if (length > HOLE_WORTH && fstat(source, &status) == 0 && may_have_holes(status))
        copy.skip_holes = is_regular_file(destination);
    if (copy.by_kernel && length >= SHARE_WHOLE_FROM && length > static_cast<std::int64_t>(chunk))
        share_whole_file(&copy);
    return copy;
}

// Where the source's next data lies, from the position on; false when the
// system cannot say, and the rest is then taken for data.
bool look_up_data(ChunkCopy* copy) {
    std::int64_t data = 0;
    if (system_calls.seek_data(copy->source, copy->position, false, &data) != 0)
        return false;
    if (data < 0) {
        // No data from here on: a hole up to the end, or the end itself.
        const off_t end = lseek(copy->source, 0, SEEK_END);
        if (end < 0)
            return false;
        copy->source_at = end;
        copy->data_start = copy->data_end = std::max<std::int64_t>(end, copy->position);
        return true;
    }
    std::int64_t hole = 0;
    copy->source_at = data;
    if (system_calls.seek_data(copy->source, data, true, &hole) != 0 || hole < 0)
        return false;
    copy->source_at = hole;
    copy->data_start = data;
    copy->data_end = hole;
    return true;
}

enum PieceKind { PIECE_END, PIECE_SHARED, PIECE_HOLE, PIECE_DATA };

struct Piece {
    PieceKind kind;
    std::int64_t length;
};

// What lies at the position, at most `most` bytes of it.
Piece next_piece(ChunkCopy* copy, std::int64_t most) {
    if (copy->position < copy->shared_end)
        return {PIECE_SHARED, std::min(most, copy->shared_end - copy->position)};
    if (!copy->skip_holes)
        return {PIECE_DATA, most};
    if (copy->position >= copy->data_end && !look_up_data(copy)) {
        copy->skip_holes = false;
        return {PIECE_DATA, most};
    }
    if (copy->position < copy->data_start)
        return {PIECE_HOLE, std::min(most, copy->data_start - copy->position)};
    if (copy->position < copy->data_end)
        return {PIECE_DATA, std::min(most, copy->data_end - copy->position)};
    return {PIECE_END, 0};
}

// Brings a descriptor's offset to the position; false when it cannot.
bool seek_to(int fd, std::int64_t* at, std::int64_t position) {
    if (*at == position)
        return true;
    if (lseek(fd, position, SEEK_SET) < 0)
        return false;
    *at = position;
    return true;
}

// Copies up to `length` bytes by the kernel, looping on short counts, and
// stops early only at the source's end. False when the kernel refused;
// *done says how far it got.
bool kernel_copy(ChunkCopy* copy, std::int64_t length, std::int64_t* done) {
    *done = 0;
    while (*done < length) {
        const std::size_t want = static_cast<std::size_t>(length - *done);
        std::size_t moved = 0;
        int error;
        if (copy->source_at == copy->position && copy->destination_at == copy->position) {
            error = system_calls.copy_range(copy->source, nullptr, copy->destination, nullptr, want,
                                            &moved);
            if (error == 0) {
                copy->source_at += static_cast<std::int64_t>(moved);
                copy->destination_at += static_cast<std::int64_t>(moved);
            }
        } else {
            std::int64_t from = copy->position;
            std::int64_t to = copy->position;
            error = system_calls.copy_range(copy->source, &from, copy->destination, &to, want,
                                            &moved);
        }
        if (error != 0)
            return false;
        // Nothing short of the length the source had: it shrank, or the file
        // system copies nothing; a read tells the two apart.
        if (moved == 0)
            return copy->position >= copy->expected_end;
        copy->position += static_cast<std::int64_t>(moved);
        copy->written_end = std::max(copy->written_end, copy->position);
        *done += static_cast<std::int64_t>(moved);
        // A short count that reaches the known end needs no call to confirm it.
        if (copy->position == copy->expected_end)
            break;
    }
    return true;
}

struct Moved {
    std::int64_t taken;    // from the source
    std::int64_t written;  // to the destination
    bool read_failed;      // the source failed to give the rest
    int error;             // of the destination's side
};

// Fills the buffer with `length` bytes of the source, fewer only where it
// ends: a file system that gives less than asked (network, FUSE) is asked
// again, up to the length the source had, after which the next chunk tells
// whether it grew. False when the source fails to give its data; *got holds
// what came before.
bool read_fully(const ChunkCopy& copy, char* buffer, std::uint32_t length, std::uint32_t* got) {
    *got = 0;
    while (*got < length) {
        std::uint32_t done = 0;
        if (system_calls.read(copy.source, buffer + *got, length - *got, &done) != 0)
            return false;
        if (done == 0)
            break;
        *got += done;
        if (copy.position + *got >= copy.expected_end)
            break;
    }
    return true;
}

// Up to `length` bytes read into the buffer and written from it. The
// source's end or failure leaves `taken` short.
Moved move_through_buffer(ChunkCopy* copy, char* buffer, std::int64_t length) {
    Moved moved = {0, 0, false, 0};
    if (!seek_to(copy->source, &copy->source_at, copy->position)) {
        moved.read_failed = true;
        return moved;
    }
    if (!seek_to(copy->destination, &copy->destination_at, copy->position)) {
        moved.error = last_error();
        return moved;
    }
    std::uint32_t got = 0;
    moved.read_failed = !read_fully(*copy, buffer, static_cast<std::uint32_t>(length), &got);
    copy->source_at += got;
    if (got == 0)
        return moved;
    std::uint32_t written = 0;
    moved.error = system_calls.write(copy->destination, buffer, got, &written);
    copy->destination_at += written;
    copy->position += written;
    copy->written_end = std::max(copy->written_end, copy->position);
    moved.taken = got;
    moved.written = written;
    return moved;
}

Moved move_data(ChunkCopy* copy, char* buffer, std::int64_t length) {
    std::int64_t done = 0;
    if (copy->by_kernel) {
        if (kernel_copy(copy, length, &done))
            return {done, done, false, 0};
        copy->by_kernel = false;
    }
    Moved moved = move_through_buffer(copy, buffer, length - done);
    moved.taken += done;
    moved.written += done;
    return moved;
}

// What a piece needs moved: holes and bytes the destination shares need
// nothing.
Moved move_piece(ChunkCopy* copy, char* buffer, const Piece& piece) {
    if (piece.kind == PIECE_DATA)
        return move_data(copy, buffer, piece.length);
    copy->position += piece.length;
    return {piece.length, piece.length, false, 0};
}

// One chunk of `size` bytes, piece by piece, up to the source's end or a
// failure.
Moved move_pieces(ChunkCopy* copy, char* buffer, std::int64_t size) {
    Moved chunk = {0, 0, false, 0};
    while (chunk.taken < size && chunk.error == 0 && !chunk.read_failed) {
        const Piece piece = next_piece(copy, size - chunk.taken);
        if (piece.kind == PIECE_END)
            break;
        const Moved moved = move_piece(copy, buffer, piece);
        chunk.taken += moved.taken;
        chunk.written += moved.written;
        chunk.read_failed = moved.read_failed;
        chunk.error = moved.error;
        if (moved.taken < piece.length)
            break;
    }
    return chunk;
}

// The source has ended: the copy takes its length, which holes skipped at
// its end did not give it, and both descriptors stand at the end, as after
// reading and writing.
int finish_pair_copy(ChunkCopy* copy) {
    if (copy->written_end < copy->position) {
        if (const int error = system_calls.set_length(copy->destination, copy->position))
            return error;
        copy->written_end = copy->position;
    }
    seek_to(copy->source, &copy->source_at, copy->position);
    seek_to(copy->destination, &copy->destination_at, copy->position);
    return 0;
}

}  // namespace

ChunkCopy chunk_copy_start() {
    return NO_CHUNK_COPY;
}

void chunk_copy_end(ChunkCopy* copy) {
    *copy = NO_CHUNK_COPY;
}

bool file_copy_chunk(FileHandle destination, FileHandle source, std::int64_t source_length,
                     ChunkCopy* copy, void* buffer, std::uint32_t size, ChunkMoved* moved) {
    *moved = ChunkMoved{0, 0, false, 0};
    if (copy->source != descriptor(source) || copy->destination != descriptor(destination))
        *copy = started_copy(descriptor(destination), descriptor(source), source_length, size);
    Moved chunk = move_pieces(copy, static_cast<char*>(buffer), size);
    if (chunk.taken == 0 && !chunk.read_failed && chunk.error == 0)
        chunk.error = finish_pair_copy(copy);
    moved->got = static_cast<std::uint32_t>(chunk.taken);
    moved->written = static_cast<std::uint32_t>(chunk.written);
    moved->read_failed = chunk.read_failed;
    moved->write_error = chunk.error;
    return true;
}

int host::copy_range(FileHandle source, std::int64_t* source_offset, FileHandle destination,
                     std::int64_t* destination_offset, std::size_t length, std::size_t* moved) {
    loff_t from = source_offset != nullptr ? *source_offset : 0;
    loff_t to = destination_offset != nullptr ? *destination_offset : 0;
    for (;;) {
        const ssize_t done = copy_file_range(
            descriptor(source), source_offset != nullptr ? &from : nullptr, descriptor(destination),
            destination_offset != nullptr ? &to : nullptr, length, 0);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return last_error();
        if (source_offset != nullptr)
            *source_offset = from;
        if (destination_offset != nullptr)
            *destination_offset = to;
        *moved = static_cast<std::size_t>(done);
        return 0;
    }
}

int host::set_length(FileHandle file, std::int64_t length) {
    return ftruncate(descriptor(file), static_cast<off_t>(length)) == 0 ? 0 : last_error();
}

// Measured on ext4 with a file of 1 GiB: the kernel's copy, one call a
// chunk, took 1.13 times what read and write took with the same chunks.
bool host::kernel_copy_pays(FileHandle destination) {
    struct statfs status;
    if (fstatfs(descriptor(destination), &status) != 0)
        return true;
    const long type = static_cast<long>(status.f_type);
    return type != EXT_MAGIC && type != TMPFS_MAGIC;
}
