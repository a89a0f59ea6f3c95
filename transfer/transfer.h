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

// Copies or compares one file pair and reports every failure. Returns 0,
// ST_FILE_KEPT for a destination that /Z left alone, ST_TIME_NOT_SET for a
// copy whose bytes are right but whose time could not be set, or the failure.
// A copy is written without its final name (PendingFile, platform/pending_file.h) and
// named once it is complete, with /V once its read-back compared equal: on
// every failure the destination stays as it was, absent or the older copy.
// A copy that a stop request cuts short returns ST_INTERRUPTED, its new file
// dropped and its destination still in flight (in_flight.h), for the run's
// end to name; nothing is printed for it here.
// A copy given the record of its destination directory never writes over a
// file that another source of the run wrote there (ST_FILE_FAILED, the line
// naming the destination), checks the time it set where the file system is
// not known to keep it, and refuses a source larger than the file system
// holds before writing any of it.
// `stack_excess` is how much more stack the calling thread has than the
// walk's thread had where it would have done the file (a worker's): taken
// off every measure of the working space, so that the file takes the chunks
// it would have taken there.
[[nodiscard]] StatusCode transfer_file(const char* source, const char* destination,
                                       std::uint32_t flags, DestinationRecord* record = nullptr,
                                       std::uint32_t stack_excess = 0);
// A copy with the caller's choice of XFER_FORCE, XFER_NO_OVERWRITE and
// XFER_VERIFY.
[[nodiscard]] StatusCode copy_file(const char* source, const char* destination, std::uint32_t flags,
                                   DestinationRecord* record = nullptr,
                                   std::uint32_t stack_excess = 0);
[[nodiscard]] StatusCode compare_file(const char* source, const char* destination,
                                      std::uint32_t stack_excess = 0);
// The compare of /V: the destination as its medium holds it.
[[nodiscard]] StatusCode verify_file(const char* source, const char* destination);

// Moves (or compares) the bytes of two open files chunk by chunk, printing
// the percentage done. A stop request is seen after the chunk in progress:
// ST_INTERRUPTED, unless that chunk was the last one.
[[nodiscard]] StatusCode transfer_streams(FileHandle destination, FileHandle source,
                                          std::int64_t size, std::uint32_t flags);

// The free working space for a transfer with `flags`, measured now, or 0
// when it cannot hold the chunk buffers: the transfer would refuse with
// ST_LACK_OF_MEMORY. Asked before the destination is touched; `stack_excess`
// as for transfer_file.
std::uint32_t secure_work_space(std::uint32_t flags, std::uint32_t stack_excess = 0);
// transfer_streams in the working space secure_work_space measured.
[[nodiscard]] StatusCode transfer_chunks(FileHandle destination, FileHandle source,
                                         std::int64_t size, std::uint32_t flags,
                                         std::uint32_t work);
// What a failed write means, from its error and the length the destination
// had reached: a file system's file size limit, a full destination
// (RT_NO_SPACE), or a plain failure.
[[nodiscard]] StatusCode write_failure_result(int error, std::int64_t length_reached);
// What a failure to give a copy its final length means.
[[nodiscard]] StatusCode length_failure_result(int error, std::int64_t length);
