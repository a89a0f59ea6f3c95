// The program's only window on the operating system. Everything above this
// header speaks in the program's own conventions: paths with "\" as the
// separator, the C runtime's error numbers, DOS attribute bits and FAT dates.
// platform-win32.cc and platform-posix.cc implement it, one per host.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/argument.h"
#include "platform/dir_entry.h"

// Error numbers in the C runtime's numbering, the same on every host.
// Host errors are mapped onto these; anything else becomes RT_OTHER.
constexpr int RT_NOT_FOUND = 2;        // no such file, or a directory on the path missing
constexpr int RT_PATH_NOT_FOUND = 3;   // never produced by a host error
constexpr int RT_TOO_MANY_OPEN = 4;    // per-process table full
constexpr int RT_ACCESS = 5;           // permission denied, invalid drive
constexpr int RT_INVALID_DRIVE = 15;   // not supported, no such device
constexpr int RT_TABLE_FULL = 23;      // system-wide file table full
constexpr int RT_NO_SPACE = 28;        // disk full
constexpr int RT_READ_ONLY_FS = 30;    // write-protected medium
constexpr int RT_EXISTS = 35;          // already exists
constexpr int RT_OTHER = 22;           // invalid argument, and every unmapped error
constexpr int RT_FILE_TOO_LARGE = 27;  // past the largest file the destination holds
// Not runtime numbers: the program's own codes (and catalogue rows), which
// the transfer reports as they stand: a destination that is its source; a
// path too long for the host and a device that fails to deliver data, host
// errors that have no runtime number.
constexpr int RT_SAME_FILE = 1030;
// A name the destination's file system cannot hold: bytes it cannot store
// as a name (POSIX: EILSEQ, and EINVAL from a create).
constexpr int RT_NAME_REFUSED = 1036;
constexpr int RT_PATH_TOO_LONG = 1029;
constexpr int RT_IO_ERROR = 1026;

// DOS attribute bits.
constexpr std::uint32_t ATTR_READONLY = 0x01;
constexpr std::uint32_t ATTR_HIDDEN = 0x02;
constexpr std::uint32_t ATTR_SYSTEM = 0x04;
constexpr std::uint32_t ATTR_DIRECTORY = 0x10;
constexpr std::uint32_t ATTR_ARCHIVE = 0x20;

// An entry without directory, system and hidden bits always passes a search
// mask; one that has some of them passes when the mask shares one of them.
inline bool attributes_pass_mask(std::uint32_t attributes, std::uint32_t mask) {
    const std::uint32_t special = ATTR_DIRECTORY | ATTR_SYSTEM | ATTR_HIDDEN;
    return (attributes & special) == 0 || (attributes & mask & special) != 0;
}

// --- process ---------------------------------------------------------------

// Called first thing in main: records where the stack starts, sets up the
// console and the signals a copy tool must not die of.
void platform_init();

// The command line as the program's logic sees it.
struct ProgramCommandLine {
    // Argument 0 is the full path of the program's file. On Win32 every
    // other argument is ARG_WORDS, as the runtime split it; on POSIX each is
    // presented in the program's conventions (present_arguments in
    // posix_conventions.h).
    std::vector<ProgramArgument> arguments;
    // POSIX: the last "--jobs=N" word before any "--", taken out of the
    // arguments since the parser has no such word; empty otherwise.
    std::string jobs_word;
};
ProgramCommandLine program_arguments(int argc, char** argv);

// Flushes the console and ends the process: only main and the help screen
// end it.
[[noreturn]] void process_exit(int status);

// The processors online now; at least 1.
int online_processors();

// How many more files the process may open before the system refuses
// (POSIX: the open-file limit less the descriptors open now); a large
// number where there is no such limit.
int open_file_room();

// The words by which the user asked for a number of workers, for the
// driver to read and, when wrong, to name: the command line's jobs_word,
// else "MIRVEL_JOBS=N" from the environment; empty when neither is given.
std::string jobs_request(const ProgramCommandLine& command_line);

// --- worker threads --------------------------------------------------------

// A worker thread runs `body(argument)` on a stack of its own, of the size
// the chunk loop measures on the main thread (work_space_free), so that a
// copy takes the same chunks on any thread.
struct WorkerThread {
    void* state;
};
bool worker_start(void (*body)(void*), void* argument, WorkerThread* thread);
// Waits for the thread's end and releases it.
void worker_join(WorkerThread* thread);
// Tells the processor that the thread waits in a loop for another one (a
// lock held for a moment), without giving up its turn.
void worker_pause();

// --- interruption ------------------------------------------------------------
// A request to stop the run (POSIX: SIGINT, SIGHUP or SIGTERM, unless the
// process was started with that signal ignored; Win32: Ctrl-C, Ctrl-Break,
// the console being closed, the system shutting down) is only recorded when
// it comes, by the handler platform_init installs. The logic asks at the
// points where it can stop without leaving a file half written and ends the
// run; main then ends the process with process_end_interrupted.
bool stop_requested();
// Flushes the console and ends the process as the request would have: on
// POSIX the signal's default action is restored and the signal raised again,
// so that the shell sees a command killed by it (status 130 for Ctrl-C); on
// Win32 the status is 2.
[[noreturn]] void process_end_interrupted();

// --- console ---------------------------------------------------------------
// Everything goes to standard output: unbuffered on a console, in blocks when
// redirected. Once a stop is requested, output that cannot go out at once
// (a pipe nobody reads, a terminal held) is dropped, so that the run ends.

// A catalogue or help text, stored in the DOS code page; it reaches the
// console in the console's own encoding (POSIX: UTF-8; Win32: its output
// code page).
void console_text(const char* dos_text);
// A path in the program's form ("\" separators).
void console_path(const char* path);
// Bytes written as they are: numbers, blanks, "\r", "\n", file names.
void console_bytes(const char* bytes, std::size_t length);
void console_bytes(const char* bytes);
void console_flush();

// While set for a thread, that thread's console output (after the host's
// conversions) goes to `sink` instead; the sink passes on what it releases
// with console_write_now. Threads without a sink write as usual.
typedef void (*ConsoleSink)(void* owner, const char* bytes, std::size_t length);
void console_set_thread_sink(ConsoleSink sink, void* owner);
// Writes to standard output (or the capture) whatever the thread's sink.
// Callers that write from several threads keep them apart themselves.
void console_write_now(const char* bytes, std::size_t length);

// The help lines of the forms this host's command line adds to the Windows
// ones, in the DOS code page as the help texts are; empty where there are
// none (Win32).
const char* host_help_text(bool english);

// --- files -------------------------------------------------------------------
// Functions returning int return 0 on success or an RT_* error number.

typedef std::intptr_t FileHandle;
constexpr FileHandle NO_FILE = -1;

constexpr std::int32_t UTC_OFFSET_UNKNOWN = INT32_MIN;

// Last-write time in local time, FAT packed form (two-second resolution).
struct FatTime {
    std::uint16_t date;  // bits 0-4 day, 5-8 month, 9-15 years since 1980
    std::uint16_t time;  // bits 0-4 seconds/2, 5-10 minutes, 11-15 hours
    // Seconds east of UTC of the local time the host made this from. Where
    // the local time names two instants (the hour repeated when the clocks
    // go back), setting it takes the instant with this offset, so that a
    // copy keeps its source's own instant. Win32 converts both ways with
    // the zone's present bias and has no such hour.
    std::int32_t utc_offset = UTC_OFFSET_UNKNOWN;
};

// What opening a file for reading learns of it, so that a copy needs no
// second look at its source.
struct FileFacts {
    std::int64_t length;        // bytes, when it was opened
    bool time_known;            // false when unreadable or outside 1980-2107
    FatTime time;               // last-write time, when known
    std::uint64_t volume;       // with `index`, the file's identity on the host
    std::uint64_t index;        // (device and inode; volume serial and file index)
    std::uint32_t permissions;  // POSIX permission bits; 0 on Win32
    // False where the system gave the length and time without the identity
    // (Win32 asks for all three at once, of the file's own handle): `volume`
    // and `index` are then 0, and file_is_same reads them from `file`, the
    // file opened, while it is open.
    bool identity_known;
    FileHandle file;
};

// Opens a regular (disk) file for reading and fills `facts`, when given. An injected
// CALL_GET_TIME fault leaves its time unknown.
int file_open_read(const char* path, FileHandle* file, FileFacts* facts);
// Asked about a destination that exists, before it is emptied: false keeps
// it as it is, and the open fails with RT_EXISTS.
typedef bool (*OverwriteGuard)(const FileFacts& existing, void* context);
// Opens for writing, creating the file or truncating it to zero length. A
// new file takes the permission bits of `model`, when given (POSIX; ignored
// on Win32). A destination whose read-only attribute is set is refused with
// RT_ACCESS, one that is the very file `model` describes with RT_SAME_FILE,
// untouched. A symbolic link in the last component is never followed:
// RT_ACCESS, the link and what it points to untouched. An existing file is
// emptied only when `guard`, if given, lets it. `opened`, when given, gets
// the facts of the file opened.
int file_open_write(const char* path, const FileFacts* model, FileHandle* file,
                    OverwriteGuard guard = nullptr, void* guard_context = nullptr,
                    FileFacts* opened = nullptr);
// Creates a file that must not exist yet, in one step: a name that is there
// already, of whatever kind, is RT_EXISTS and stays untouched. `opened`, when
// given, gets the facts of the file made.
int file_create_new(const char* path, const FileFacts* model, FileHandle* file,
                    FileFacts* opened = nullptr);
// Reads up to `size` bytes in one system read (an interrupted one is made
// again); *got is what was read, 0 at the end of the file. A network or
// FUSE file system may give less than asked before the end: the chunk loop
// asks again.
int file_read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got);
// Writes all `size` bytes unless an error stops it; *written is what went out.
int file_write(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written);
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
// with read and write; for fault injection a chunk is one read and, when it
// has something to move, one write.
//
// `copy` is what the host carries from one chunk of the pair to the next:
// the caller keeps one for each file it copies, from chunk_copy_start
// before the first chunk to chunk_copy_end after the last.
bool file_copy_chunk(FileHandle destination, FileHandle source, std::int64_t source_length,
                     ChunkCopy* copy, void* buffer, std::uint32_t size, ChunkMoved* moved);
// Whether the host's own copy is worth asking for a file written into the
// file system that holds `destination`. On Linux it is not where the kernel
// can only move the bytes through a pipe, which read and write do faster
// (ext2/3/4 and tmpfs: no shared extents, no copy on a server); elsewhere
// it may share extents (XFS, btrfs) or copy on the server (NFS, SMB).
// Asked once for a file longer than one chunk, through kernel_copy_probe
// (fault.h); false on Win32, which has no such copy.
constexpr int SEEK_FROM_START = 0;
constexpr int SEEK_FROM_CURRENT = 1;
constexpr int SEEK_FROM_END = 2;
// Returns the new position, or -1.
std::int64_t file_seek(FileHandle file, std::int64_t offset, int origin);
// Closing reports the failure to write out what the system still held.
int file_close(FileHandle file);
// The system's own handle of an open file (Win32 a HANDLE, POSIX a
// descriptor), for tests that ask the system about it.
std::intptr_t file_system_handle(FileHandle file);
// True when `path` names the very file that `file` describes (another path
// to it, or a hard link). On POSIX a symbolic link in the last component is
// a file of its own, as file_open_write treats it.
bool file_is_same(const FileFacts& file, const char* path);
// Deletes a file that is not open.
int file_remove(const char* path);

// What stands at a path, a symbolic link in its last component not
// followed. Win32 follows links (a link reads as what it leads to) and its
// long paths never reach a device: it has no PATH_LINK nor PATH_SPECIAL.
enum PathKind { PATH_MISSING, PATH_REGULAR, PATH_DIRECTORY, PATH_LINK, PATH_SPECIAL };
PathKind path_kind(const char* path);

// True when a destination is a device, a fifo or a socket (the system
// files of POSIX): neither a regular file nor a directory nor a link.
// Opened for writing, it would take the copy into the device or block on
// the fifo: no copy is ever written into one.
inline bool path_is_special(const char* path) {
    return path_kind(path) == PATH_SPECIAL;
}

// True when `file`, opened for writing by `path`, is the file that bears
// the name asked for, in any case of its letters; false when the system
// took the name for another file's short (8.3) name and opened that one,
// which nothing may then be written into. Only a name that may be a short
// one (may_be_short_name) is looked at: Win32 asks the system for the
// opened file's own name, POSIX reads the directory.
bool file_holds_name(FileHandle file, const char* path);
// The same for whatever `path` names now, without opening it for writing:
// true when nothing is there.
bool path_holds_name(const char* path);

// --- copies written aside ------------------------------------------------------
// A copy is written as a file without its final name, in the directory that
// is to hold it, and takes that name in one step once it is complete: a
// failure, an interruption or a crash never leaves a part of a file under a
// final name, nor takes away the older copy there.

// A copy being written. On Linux, where the file system has them, it is an
// unnamed file, which nothing can leave behind; elsewhere it has a hidden
// temporary name in the destination's directory (POSIX ".~mv" and six
// letters or digits; Win32 "~MV" and five, with the hidden attribute),
// made exclusively, so that runs writing into one directory never meet.
struct PendingFile {
    FileHandle file = NO_FILE;  // open for writing; NO_FILE once closed
    std::string temporary;      // its temporary name, in the program's form; "" while unnamed
    bool close_failed = false;  // pending_place failed as it closed it: a write failure
};

// Makes the file that is to become `destination`, with the permission bits
// a new copy of `model` gets (POSIX). `opened`, when given, gets its facts:
// its identity is the one the copy keeps under its final name. The final
// name itself is not looked at: final_name_check does that first.
int pending_create(const char* destination, const FileFacts* model, PendingFile* pending,
                   FileFacts* opened = nullptr);
// Opens the copy for reading past the system's cache, as file_open_read_back
// does a named file, for the compare of /V before the copy is named.
int pending_open_read_back(const PendingFile& pending, FileHandle* file);
// How a copy takes its name.
enum PlaceMode {
    PLACE_NEW,      // never over a name that is there: RT_EXISTS, the copy still pending
    PLACE_REPLACE,  // over the file there
    // /R: the file there has its attributes cleared first (path_set_attributes
    // to none, the outcome ignored), once the copy is closed and complete
    PLACE_REPLACE_CLEARED,
};
// Closes the complete copy and gives it the name `destination` in one step.
// On Win32 the hidden attribute is taken off first. A failure leaves the
// copy pending, for pending_drop.
int pending_place(PendingFile* pending, const char* destination, PlaceMode mode);
// Closes the copy if it is still open and removes it: nothing of it stays.
void pending_drop(PendingFile* pending);

// What stands at a copy's final name, looked at without opening it.
struct FinalName {
    bool exists;
    bool regular;     // a plain file; false for a directory, device or pipe
    FileFacts facts;  // when it exists: length, time, identity
};
// The rules an open for writing used to enforce, checked on the final name
// just before it is taken: a symbolic link there is RT_ACCESS, and left
// alone; the very file `model` describes is RT_SAME_FILE; a read-only file
// (Win32: read-only, hidden or system) is RT_ACCESS unless `force` is set,
// the attributes then being cleared by the caller just before the rename.
// 0 otherwise, with `found` saying what is there.
int final_name_check(const char* destination, const FileFacts* model, bool force, FinalName* found);

// Sets the last-write time, and the last-access time to now: some drivers
// (FAT and exFAT through FUSE) drop a change that leaves the access time
// out. False when the time cannot be set.
bool file_set_time(FileHandle file, FatTime time);

// Sets the last-write time of a file by its path, as file_set_time does
// through an open file: for a driver that lost the time a file was given
// while it was open (FAT through FUSE drops it when the file is renamed).
// A symbolic link is not followed.
bool path_set_time(const char* path, FatTime time);

// The facts of a file by its path; false when they cannot be had.
bool path_facts(const char* path, FileFacts* facts);
// Its length and time alone, in one status call on every host; volume,
// index and permissions are left zero.
bool path_stamp(const char* path, FileFacts* facts);
// A regular file's length and last-write time in the form a copy stamps:
// what /D compares of a source and its destination.
struct FileStamp {
    std::int64_t length = -1;  // -1 when not known
    FatTime time = {0, 0};     // date 0 when not known
};
// What the listing told of a file: the Win32 search gives its size and
// time; the POSIX search reads no status, and its stamp is not known.
FileStamp listed_stamp(const DirEntry& entry);
// A source's stamp: `listed` when known, else from one status call of the
// path (POSIX), which follows a symbolic link as the copy's open does.
// False when it cannot be had or the path is no regular file.
bool source_stamp(const char* path, const FileStamp& listed, FileStamp* stamp);
// A destination's stamp, in one status call. False when it cannot be had
// or the path is no regular file: a link in its last component is not
// followed (a copy refuses it), nor is a directory or a device a file.
bool destination_stamp(const char* path, FileStamp* stamp);

// True when the directory lists an entry of exactly this name, byte for
// byte; false when the name reaches a file only through the file system's
// own name rules (another case, another normalisation), or reaches none.
// Reads the whole directory.
bool path_listed_as_itself(const char* path);

// What the program needs to know of the file system that holds a directory.
struct VolumeFacts {
    // One known to keep every time set and to number its files for good:
    // ext2/3/4, XFS, btrfs, tmpfs on Linux; NTFS on Win32. On others (FAT,
    // exFAT, FUSE, network file systems) a time may be dropped without a
    // word, and identities may follow the name a file is looked up by.
    bool local;
    // The largest file it holds (FAT: 4 GiB - 1), or -1 when not known.
    std::int64_t max_file_size;
};
// Never fails: what cannot be learnt reads as a file system not known.
// Asked through volume_facts_probe (fault.h).
VolumeFacts volume_facts(const char* directory);

// Reading back what the medium holds, for /V. A write only reaches the
// system's cache, and a read straight after it is served from there: a
// medium that loses what it is given would still compare equal.
//
// Writes out to the device what the system still holds of a file open for
// writing (its bytes and its time), and waits until the device has them.
int file_flush(FileHandle file);
// Opens a file for reading, as file_open_read does, so that its reads come
// from the device rather than the cache: on POSIX the file's cached pages
// (clean once it was flushed) are dropped; on Win32 it is opened unbuffered
// and read in whole sectors, or buffered where the volume refuses that. The
// file is read from its start to its end, with file_read in pieces of any
// size.
int file_open_read_back(const char* path, FileHandle* file, FileFacts* facts);

// --- paths -------------------------------------------------------------------

// True when `path` begins with a drive letter and a colon ("C:"), which only
// Win32 has; on POSIX "c:n.txt" is a name like any other.
bool path_has_drive_prefix(const char* path);

// How long the root at the start of a path is, its separators included:
// "\" (POSIX "/"), and on Win32 "X:\" and "\\server\share\" too; 0 for a
// relative path ("X:" alone is relative to the drive's current directory).
std::size_t path_root_length(const char* path);

// A path typed on the command line as the system reads a typed path, in
// place. On Win32 each name loses the trailing dots and blanks that
// GetFullPathNameW drops, since the long form the program gives every call
// would keep them and make a name that cmd and Explorer cannot reach; when
// `may_end_in_pattern` is set, a last name holding a wildcard stays as it is,
// for the search's own rule. POSIX: unchanged, every byte is a name's.
void typed_path_as_system_reads_it(char* path, bool may_end_in_pattern);

// False when the attributes cannot be read (the path does not exist).
bool path_attributes(const char* path, std::uint32_t* attributes);
// True when the host cannot take the path at all: a name in it, or the
// whole, is longer than the host allows (RT_PATH_TOO_LONG).
bool path_too_long(const char* path);
// Sets read-only, hidden, system and archive as far as the host has them;
// on POSIX clearing read-only gives the owner back the write bit.
bool path_set_attributes(const char* path, std::uint32_t attributes);
// Creates one directory level; its parent must exist.
int dir_create(const char* path);
// True when the directory `inner` is the directory `outer` or lies somewhere
// below it, by identity (device and inode, volume and file index), whatever
// the paths that reach them. False when either cannot be looked at.
bool dir_lies_within(const char* inner, const char* outer);

// The file system's identity of what `path` names (a directory too):
// device and inode on POSIX, volume serial and file index on Win32. False
// when it cannot be read.
bool path_identity(const char* path, std::uint64_t* volume, std::uint64_t* index);

// The identity of what `path` names when something is there; false, at
// the cost of one quick look, when nothing is.
bool existing_identity(const char* path, std::uint64_t* volume, std::uint64_t* index);

// The identities of the files a directory lists, read from the listing
// itself, with no status call a file: device and inode on POSIX, volume
// serial and file ID on Win32; a link stands for itself (nothing is written
// through one). False when the directory cannot be listed so.
struct ListedIdentities {
    std::uint64_t volume;
    std::unordered_map<std::string, std::uint64_t> index_by_name;  // names in program form
};
bool listed_identities(const char* directory, ListedIdentities* listed);

// True when the path's attributes can be read and include the directory bit.
inline bool is_directory(const char* path) {
    std::uint32_t attributes;
    return path_attributes(path, &attributes) && (attributes & ATTR_DIRECTORY) != 0;
}

// Whatever is there counts, also a file that cannot be opened for reading.
inline bool file_exists(const char* path) {
    std::uint32_t attributes;
    return path_attributes(path, &attributes);
}

// --- directory search --------------------------------------------------------
// `spec` is a directory, a backslash and a pattern with "*" and "?" in its
// last component ("*" any run, "?" one character, case-insensitive, "*.*"
// every name). Entries that fail attributes_pass_mask are not returned.
//
// An entry carries its name and the attribute bits a walk steers by
// (directory, hidden, system; archive for a plain file). The Win32 search
// fills the rest as well. The POSIX search takes an entry's type from the
// directory listing itself (d_type) and looks at the entry (a status call)
// only where the type is unknown or a link, whose type is its target's: so
// its entries carry no size, time or read-only bit (all zero), and an entry
// removed after the listing is still delivered, to fail when it is opened.

struct DirSearch {
    void* state;
};
// False when nothing matches or the search fails; then `*error`, when given,
// is 0 when nothing was found (also for a directory that is not there) and
// the RT_* error of a search that could not read the directory.
bool search_first(const char* spec, std::uint32_t mask, DirSearch* search, DirEntry* entry,
                  int* error = nullptr);
bool search_next(DirSearch* search, DirEntry* entry);
void search_close(DirSearch* search);

// --- working space -------------------------------------------------------------

// The free working space for the chunk buffers: on Win32 the free part of the
// thread's 1 MiB stack; on POSIX, where the stack is larger, a budget of
// 1 MiB, never more than the stack really has left, in whole 16 KiB steps.
std::uint32_t work_space_free();
// A worker thread's stack is not the walk's: the transfer of a file done on
// a worker takes the difference off this figure (its `stack_excess`), so
// that its chunks are those the walk's thread would have had.
