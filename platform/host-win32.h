// What the Win32 host's sources share: the system's form of a path, its
// errors in the runtime's numbers, the open file behind a FileHandle, the
// facts and identity of an open file, and the host's entries of the table
// of system calls (system_calls-win32.cc sets them into it). Every path
// reaches the system in long form (wide.h); errors read from GetLastError()
// become the C runtime's numbers by the runtime's own table.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/pending_file.h"
#include "platform/times.h"
#include "platform/volume.h"

// Win32 error to runtime error number (files-win32.cc). Not static: the
// unit tests check the whole table.
int runtime_error_from_win32(unsigned long error, bool creating);

namespace win32_host {

// The runtime number of GetLastError().
int last_error(bool creating = false);

bool is_exists_error(DWORD error);

// --- paths -------------------------------------------------------------------

std::string utf8_of(const wchar_t* wide, std::size_t length);

// The path as the wide calls take it, in long form; false when it is longer
// than the system takes (a name past 255 units, or the whole past 32767).
// The empty path stays empty, so that it names nothing.
bool system_path(const char* path, std::wstring* wide);

// --- open files --------------------------------------------------------------

// A file opened for reading back past the cache (unbuffered) is read
// through a record of its own, which the caller's FileHandle refers to and
// the close releases.
struct ReadBack {
    HANDLE handle;
    char* block;   // whole sectors, aligned to one
    DWORD size;    // what one read asks for: whole sectors
    DWORD sector;  // the volume's sector size
    DWORD length;  // what the last read gave
    DWORD next;    // the first byte of it not yet handed out
    bool ended;    // the end of the file was met
};

// The record behind a FileHandle, or nullptr for a plain handle.
ReadBack* read_back_of(FileHandle file);
FileHandle file_of(ReadBack* back);
// The system's handle behind a FileHandle, either kind.
HANDLE handle_of(FileHandle file);
FileHandle file_of(HANDLE handle);

constexpr DWORD SHARE_READ_WRITE = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Destinations are written, and their identity is read.
constexpr DWORD WRITE_ACCESS = GENERIC_WRITE | FILE_READ_ATTRIBUTES;

// --- facts and identity ------------------------------------------------------

// Local FAT form of a system time; false outside 1980-2107.
bool fat_from_file_time(const FILETIME& utc, FatTime* fat);

// The length, time and identity of an open file, from one question about
// its handle.
bool read_facts(HANDLE handle, FileFacts* facts);
// The facts of a file just opened, when asked for; zero when unknown.
void fill_opened(HANDLE handle, FileFacts* opened);

// The system's identity of a file or directory: its volume and its index
// there, the same for every path and hard link that reaches it.
bool path_identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* identity);
std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& identity);
// True when `file` has this identity.
bool has_identity(const FileFacts& file, std::uint64_t volume, std::uint64_t index);

// --- the host's entries of the table of system calls -------------------------

// files-win32.cc
int open_read(const char* path, bool past_cache, FileHandle* file, FileFacts* facts);
int read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got);
int write(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written);
int flush(FileHandle file);
int close(FileHandle file);
// pending_file-win32.cc
int create_pending(const char* destination, const FileFacts* model, PendingFile* pending,
                   FileFacts* opened);
int open_pending(const PendingFile& pending, bool past_cache, FileHandle* file);
int place_pending(PendingFile* pending, const char* destination, PlaceMode mode);
void drop_pending(PendingFile* pending);
// times-win32.cc
bool set_time(FileHandle file, FatTime time);
bool set_path_time(const char* path, FatTime time);
// paths-win32.cc
bool set_attributes(const char* path, std::uint32_t attributes);
int make_directory(const char* path);
// dir_search-win32.cc
bool search_first(const char* spec, std::uint32_t mask, DirSearch* search, DirEntry* entry,
                  int* error);
// kernel_copy-win32.cc
bool kernel_copy_pays(FileHandle destination);
// volume-win32.cc
VolumeFacts look_up_volume(const char* directory);
// process-win32.cc
std::uint32_t measure_work_space();

// --- between the process and the console -------------------------------------

// Set, for good, once a stop is requested: every wait for output ends.
// Null before platform_init.
HANDLE stop_event();
// Output dropped after a stop is written again: the stop was forgotten.
void console_resume_output();

}  // namespace win32_host
