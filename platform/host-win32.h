// What the Win32 host's sources share: the system's form of a path, its
// errors in the runtime's numbers, the open file behind a FileHandle, the
// facts and identity of an open file. The host's own calls that fill the
// table are declared in system_calls.h. Every path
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
#include "platform/system_calls.h"
#include "platform/times.h"
#include "platform/volume.h"

// Win32 error to runtime error number (errors-win32.cc). Not static: the
// unit tests check the whole table.
[[nodiscard]] int runtime_error_from_win32(unsigned long error, bool creating);

namespace host {

// The runtime number of GetLastError().
[[nodiscard]] int last_error(bool creating = false);

bool is_exists_error(DWORD error);

// --- paths -------------------------------------------------------------------

std::string utf8_of(const wchar_t* wide, std::size_t length);

// The path as the wide calls take it, in long form; false when it is longer
// than the system takes (a name past 255 units, or the whole past 32767).
// The empty path stays empty, so that it names nothing.
[[nodiscard]] bool system_path(const char* path, std::wstring* wide);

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
[[nodiscard]] bool fat_from_file_time(const FILETIME& utc, FatTime* fat);

// The length, time and identity of an open file, from one question about
// its handle.
[[nodiscard]] bool read_facts(HANDLE handle, FileFacts* facts);
// The facts of a file just opened, when asked for; zero when unknown.
void fill_opened(HANDLE handle, FileFacts* opened);

// Opens what `path` names, a directory too, to ask about it and nothing
// more; INVALID_HANDLE_VALUE when it cannot be.
HANDLE open_for_attributes(const std::wstring& path);

// The system's identity of a file or directory: its volume and its index
// there, the same for every path and hard link that reaches it.
[[nodiscard]] bool path_identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* identity);
std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& identity);
// True when `file` has this identity.
bool has_identity(const FileFacts& file, std::uint64_t volume, std::uint64_t index);

// --- between the process and the console -------------------------------------

// Set, for good, once a stop is requested: every wait for output ends.
// Null before platform_init.
HANDLE stop_event();
// Output dropped after a stop is written again: the stop was forgotten.
void console_resume_output();
// An event as the console gives it to the handler (the stop simulation of
// the fault layer), and the stop it recorded forgotten again.
void console_event(DWORD event);
void forget_stop();
// Reads the console's output code page, once, before any worker starts:
// the texts and paths of every thread are shown in it.
void console_read_code_page();

}  // namespace host
