// Copying or comparing one file pair.
#pragma once

#include <cstdint>

#include "messages/status.h"
#include "platform/file_handle.h"
#include "transfer/destination_record.h"

constexpr std::uint32_t XFER_COMPARE = 0x80000;       // only read the destination
constexpr std::uint32_t XFER_FORCE = 0x40000;         // clear its attributes first
constexpr std::uint32_t XFER_NO_OVERWRITE = 0x20000;  // never copy over it
// /V: a copy is flushed to its device, a compare reads the destination back
// from there.
constexpr std::uint32_t XFER_VERIFY = 0x10000;

// Below this much free working space the chunk loop refuses.
constexpr std::uint32_t MIN_WORK_SPACE = 4200;

// Not a catalogue code: a copy under /V whose read-back differed from its
// source, the difference said; the copy was dropped, and may be made again.
constexpr StatusCode ST_COPY_DIFFERS = 1024;

struct Output;

// What a transfer is given besides its two paths and its flags.
struct TransferContext {
    // Where its lines go (the file's own record); null: standard output.
    Output* output = nullptr;
    // The record of the destination directory (see transfer_file); may be
    // null.
    DestinationRecord* record = nullptr;
    // The working space the walk measured where it handed the file out, so
    // that a file takes the same chunks on whatever thread does it; 0: the
    // space free here.
    std::uint32_t work_space = 0;
    // No other copy is in flight, nor will begin before this one ends. When
    // others are, a want of room or of descriptors (full destination, quota,
    // too many open files) may be theirs: it is not said, the transfer fails
    // all the same, and `*held_back` is set, so that the caller tries the
    // file again alone.
    bool alone = true;
    bool* held_back = nullptr;
    // With other copies in flight (null otherwise): told the source's length
    // once it is open, and asked once the copy is complete, just before it
    // takes its name: false when it is to be dropped, as `*held_back`, since
    // an earlier copy beside it met a full destination.
    void (*length_known)(void* owner, std::int64_t length) = nullptr;
    bool (*may_take_name)(void* owner, const char* destination) = nullptr;
    void* turn_owner = nullptr;
    // Where the source's length goes once it is open, when given: the
    // run's summary counts the bytes of the files that ended well.
    std::int64_t* length = nullptr;
};

// Copies or compares one file pair and reports every failure. Returns 0,
// ST_FILE_KEPT for a destination that /Z left alone, ST_TIME_NOT_SET for a
// copy whose bytes are right but whose time could not be set, or the failure.
// A copy is written without its final name (PendingFile, platform/pending_file.h) and
// named once it is complete, with /V once its read-back compared equal: on
// every failure the destination stays as it was, absent or the older copy.
// A copy that a stop request cuts short returns ST_INTERRUPTED, its new file
// dropped; nothing is printed for it here (the caller names it).
// A copy given the record of its destination directory never writes over a
// file that another source of the run handled there (ST_FILE_FAILED, the
// line naming the destination), notes the file it wrote or /Z kept, checks
// the time it set where the file system is not known to keep it, and
// refuses a source larger than the file system holds before writing any of
// it.
[[nodiscard]] StatusCode transfer_file(const char* source, const char* destination,
                                       std::uint32_t flags,
                                       const TransferContext& context = TransferContext());
// /D: a copy there already, as its length and time say (`existing`, its
// identity where known), stands for its source when no rule of a copy
// refuses its name: it is no file this run handled for another source, and
// no other file's short name. It is then noted in `record` as handled, and
// true; false sends the file on to the copy, whose rules refuse it.
[[nodiscard]] bool unchanged_copy_stands(const char* destination, const FileFacts& existing,
                                         DestinationRecord* record);
// A copy with the caller's choice of XFER_FORCE, XFER_NO_OVERWRITE and
// XFER_VERIFY.
[[nodiscard]] StatusCode copy_file(const char* source, const char* destination, std::uint32_t flags,
                                   const TransferContext& context = TransferContext());
[[nodiscard]] StatusCode compare_file(const char* source, const char* destination,
                                      const TransferContext& context = TransferContext());

// The working space for a transfer with `flags`: `measured` (the walk's
// figure; 0: the space free now), or 0 when it cannot hold the chunk
// buffers: the transfer would refuse with ST_LACK_OF_MEMORY. Asked before
// the destination is touched.
std::uint32_t secure_work_space(std::uint32_t flags, std::uint32_t measured = 0);
// Moves (or compares) the bytes of two open files chunk by chunk in the
// working space secure_work_space gave, printing the percentage done to
// `output`. A stop request is seen after the chunk in progress:
// ST_INTERRUPTED, unless that chunk was the last one.
[[nodiscard]] StatusCode transfer_chunks(FileHandle destination, FileHandle source,
                                         std::int64_t size, std::uint32_t flags, std::uint32_t work,
                                         Output* output = nullptr);
// What a failed write means, from its error and the length the destination
// had reached: a file system's file size limit, a full destination
// (RT_NO_SPACE), or a plain failure.
[[nodiscard]] StatusCode write_failure_result(int error, std::int64_t length_reached);
// What a failure to give a copy its final length means.
[[nodiscard]] StatusCode length_failure_result(int error, std::int64_t length);
