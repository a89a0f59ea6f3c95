// The calls by which the platform reaches the system wherever a call can
// fail: opening, reading, writing, flushing and closing files, making and
// naming copies, setting times and attributes, making and searching
// directories, the kernel's copy, and the host's answers about the volume
// and the working space. Each host fills the table with its own calls, and
// the platform's operations go through it, never around it: a test puts
// its own layer in front (fault.h) and the host's code holds no branch for
// it. The program's logic never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/pending_file.h"
#include "platform/times.h"
#include "platform/volume.h"

struct SystemCalls {
    // --- files (files.h) ---
    // file_open_read, and with `past_cache` file_open_read_back.
    int (*open_read)(const char* path, bool past_cache, FileHandle* file, FileFacts* facts);
    int (*read)(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got);
    int (*write)(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written);
    int (*flush)(FileHandle file);
    int (*close)(FileHandle file);

    // --- copies written aside (pending_file.h) ---
    int (*create_pending)(const char* destination, const FileFacts* model, PendingFile* pending,
                          FileFacts* opened);
    // pending_open_read_back: `past_cache` false reads through the cache.
    int (*open_pending)(const PendingFile& pending, bool past_cache, FileHandle* file);
    // pending_place: closes the copy with `close` above, then names it.
    int (*place_pending)(PendingFile* pending, const char* destination, PlaceMode mode);
    void (*drop_pending)(PendingFile* pending);

    // --- times and attributes (times.h, paths.h) ---
    bool (*set_time)(FileHandle file, FatTime time);
    bool (*set_path_time)(const char* path, FatTime time);
    bool (*set_attributes)(const char* path, std::uint32_t attributes);

    // --- directories (paths.h, dir_search.h) ---
    int (*make_directory)(const char* path);
    bool (*search_first)(const char* spec, std::uint32_t mask, DirSearch* search, DirEntry* entry,
                         int* error);

    // --- the kernel's copy (kernel_copy.h; Win32 has none and refuses) ---
    // Up to `length` bytes from `source` to `destination`, each at its
    // offset when one is given, else at its descriptor's own; *moved is what
    // went, 0 at the source's end. An error means the kernel refused: the
    // caller goes on with `read` and `write`.
    int (*copy_range)(FileHandle source, std::int64_t* source_offset, FileHandle destination,
                      std::int64_t* destination_offset, std::size_t length, std::size_t* moved);
    // Gives a file being written its length: holes skipped at the end of a
    // copy. Written data in all but name, so it counts as a write.
    int (*set_length)(FileHandle file, std::int64_t length);

    // --- what the host answers of its surroundings ---
    // Whether the kernel's copy is worth asking for a file written into the
    // file system that holds `destination`. On Linux it is not where the
    // kernel can only move the bytes through a pipe, which read and write do
    // faster (ext2/3/4 and tmpfs: no shared extents, no copy on a server);
    // elsewhere it may share extents (XFS, btrfs) or copy on the server (NFS,
    // SMB). Asked once for a file longer than one chunk; false on Win32.
    bool (*kernel_copy_pays)(FileHandle destination);
    // What volume_facts answers.
    VolumeFacts (*volume_facts)(const char* directory);
    // The figure work_space_free answers.
    std::uint32_t (*work_space)();
    // between_chunks (process.h): nothing, on every host.
    void (*between_chunks)();

    // --- standard output, below console.cc's buffering ---
    // True when standard output is an interactive console now. A host whose
    // standard output can change under it flushes (console_flush) before it
    // answers for the new one.
    bool (*console_interactive)();
    // Writes the bytes to standard output; a failing console just ends the
    // write.
    void (*console_write)(const char* bytes, std::size_t length);
};

// The host's own calls, the same names on every host: each host's files
// implement them, and system_calls.cc makes them the host's table.
namespace host {
int open_read(const char* path, bool past_cache, FileHandle* file, FileFacts* facts);
int read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got);
int write(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written);
int flush(FileHandle file);
int close(FileHandle file);
int create_pending(const char* destination, const FileFacts* model, PendingFile* pending,
                   FileFacts* opened);
int open_pending(const PendingFile& pending, bool past_cache, FileHandle* file);
int place_pending(PendingFile* pending, const char* destination, PlaceMode mode);
void drop_pending(PendingFile* pending);
bool set_time(FileHandle file, FatTime time);
bool set_path_time(const char* path, FatTime time);
bool set_attributes(const char* path, std::uint32_t attributes);
int make_directory(const char* path);
bool search_first(const char* spec, std::uint32_t mask, DirSearch* search, DirEntry* entry,
                  int* error);
int copy_range(FileHandle source, std::int64_t* source_offset, FileHandle destination,
               std::int64_t* destination_offset, std::size_t length, std::size_t* moved);
int set_length(FileHandle file, std::int64_t length);
bool kernel_copy_pays(FileHandle destination);
VolumeFacts volume_facts(const char* directory);
std::uint32_t work_space();
void between_chunks();
bool console_interactive();
void console_write(const char* bytes, std::size_t length);
}  // namespace host

// The host's table: its own calls.
const SystemCalls& host_system_calls();

// The table every operation goes through: the host's, unless a test put a
// layer of its own in front. Like the process's console, it is set before
// any worker starts and read by all of them.
extern SystemCalls system_calls;
