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

// How rename names a file (bits).
constexpr unsigned NAME_REPLACE = 0;
constexpr unsigned NAME_NO_REPLACE = 1;
constexpr unsigned NAME_WRITE_THROUGH = 2;

// Hints for advise.
enum FileAdvice {
    ADVISE_SEQUENTIAL,  // read from start to end, once
    ADVISE_DROP_CACHE,  // its cached pages go: the next reads come from the device
};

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

    // --- naming and removing files (pending_file-*.cc, files.h) ---
    // Paths in the program's form, as every path of the table. `from` takes
    // the name `to` in one step: over a file there, or with NAME_NO_REPLACE
    // never (RT_EXISTS; POSIX renameat2, whose refusal of the flag is the
    // caller's to handle). NAME_WRITE_THROUGH (Win32): on the medium when
    // the call returns. Where `directory` is held (POSIX, VolumeFacts), the
    // names lie in it and go by their last components, relative to it.
    int (*rename)(const char* from, const char* to, unsigned how, DirectoryHandle directory);
    // Another name for a file: `from`, or with `file` given the open file
    // itself (POSIX: linkat of its descriptor's link); never over a name
    // that is there. Win32 has no such call for an open file and refuses.
    int (*link)(FileHandle file, const char* from, const char* to, DirectoryHandle directory);
    int (*unlink)(const char* path, DirectoryHandle directory);
    // Writes a directory's names out to the device (POSIX fsync of the
    // directory); Win32 has nothing to do, its moves being written through.
    int (*flush_directory)(const char* directory);

    // --- times and attributes (times.h, paths.h) ---
    bool (*set_time)(FileHandle file, FatTime time);
    bool (*set_path_time)(const char* path, FatTime time);
    bool (*set_attributes)(const char* path, std::uint32_t attributes);

    // --- directories (paths.h, dir_search.h) ---
    int (*make_directory)(const char* path);
    bool (*search_first)(const char* spec, std::uint32_t mask, DirSearch* search, DirEntry* entry,
                         int* error);
    // The next entry of a directory's listing, which search_first reads:
    // POSIX readdir of the DIR* `listing` into the `const dirent**` `found`,
    // Win32 FindNextFileW of the HANDLE into the WIN32_FIND_DATAW. 0 with
    // *more true for an entry, 0 with *more false at the end, or the error
    // that cut the listing short. `spec` is the search it is for.
    int (*list_next)(const char* spec, void* listing, void* found, bool* more);

    // --- the kernel's copy (kernel_copy.h; Win32 has none and refuses) ---
    // Up to `length` bytes from `source` to `destination`, each at its
    // offset when one is given, else at its descriptor's own; *moved is what
    // went, 0 at the source's end. An error means the kernel refused: the
    // caller goes on with `read` and `write`.
    int (*copy_range)(FileHandle source, std::int64_t* source_offset, FileHandle destination,
                      std::int64_t* destination_offset, std::size_t length, std::size_t* moved);
    // The destination shares all of the source's blocks (POSIX FICLONE);
    // an error means the file system cannot, and nothing was changed.
    int (*clone_file)(FileHandle source, FileHandle destination);
    // Where the file's next data (`hole` false) or next hole (`hole` true)
    // lies from `from` on (POSIX lseek SEEK_DATA, SEEK_HOLE): *at, or -1
    // when there is no data from there on; an error when the system cannot
    // say.
    int (*seek_data)(FileHandle file, std::int64_t from, bool hole, std::int64_t* at);
    // A hint about how a file is read (POSIX posix_fadvise); a refusal
    // changes nothing but speed.
    int (*advise)(FileHandle file, FileAdvice advice);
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
[[nodiscard]] int open_read(const char* path, bool past_cache, FileHandle* file, FileFacts* facts);
[[nodiscard]] int read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got);
[[nodiscard]] int write(FileHandle file, const void* buffer, std::uint32_t size,
                        std::uint32_t* written);
[[nodiscard]] int flush(FileHandle file);
[[nodiscard]] int close(FileHandle file);
[[nodiscard]] int create_pending(const char* destination, const FileFacts* model,
                                 PendingFile* pending, FileFacts* opened);
[[nodiscard]] int open_pending(const PendingFile& pending, bool past_cache, FileHandle* file);
[[nodiscard]] int place_pending(PendingFile* pending, const char* destination, PlaceMode mode);
void drop_pending(PendingFile* pending);
[[nodiscard]] bool set_time(FileHandle file, FatTime time);
[[nodiscard]] bool set_path_time(const char* path, FatTime time);
[[nodiscard]] bool set_attributes(const char* path, std::uint32_t attributes);
[[nodiscard]] int rename(const char* from, const char* to, unsigned how, DirectoryHandle directory);
[[nodiscard]] int link(FileHandle file, const char* from, const char* to,
                       DirectoryHandle directory);
[[nodiscard]] int unlink(const char* path, DirectoryHandle directory);
[[nodiscard]] int flush_directory(const char* directory);
[[nodiscard]] int make_directory(const char* path);
[[nodiscard]] bool search_first(const char* spec, std::uint32_t mask, DirSearch* search,
                                DirEntry* entry, int* error);
[[nodiscard]] int list_next(const char* spec, void* listing, void* found, bool* more);
[[nodiscard]] int clone_file(FileHandle source, FileHandle destination);
[[nodiscard]] int seek_data(FileHandle file, std::int64_t from, bool hole, std::int64_t* at);
[[nodiscard]] int advise(FileHandle file, FileAdvice advice);
[[nodiscard]] int copy_range(FileHandle source, std::int64_t* source_offset, FileHandle destination,
                             std::int64_t* destination_offset, std::size_t length,
                             std::size_t* moved);
[[nodiscard]] int set_length(FileHandle file, std::int64_t length);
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
