// The platform layer for Win32, on the Win32 API itself, in its wide form:
// the program's paths and names are UTF-8, and every path reaches the system
// in long form (wide.h), so that every name a file system holds is found,
// opened and made again under the same name, at any length the system takes.
// Paths are shown in the console's code page. Errors read from
// GetLastError() become the C runtime's numbers by the runtime's own table.
#include <windows.h>

#include <process.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/console_device.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/temporary_name.h"
#include "platform/wide.h"
#include "platform/wildcard.h"

// Patterns such as *.TXT must reach the program as typed: the runtime's
// argument globbing stays off. The runtime fixes the name.
extern "C" {
int _dowildcard = 0;  // NOLINT(readability-identifier-naming)

// The runtime's own split of the command line, in wide characters: the same
// words as the narrow argument vector, without the ANSI code page between.
struct RuntimeStartInfo {
    int new_mode;
};
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming)
int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand,
                           RuntimeStartInfo* start_info);
}

// Win32 error to runtime error number, as the C runtime assigns them. An
// open that fails in general reads as a missing file, unless it was creating
// the file. A few errors the runtime leaves without a number of its own go
// by their meaning, so that none of them reaches the user as a bare number.
// Not static: the unit tests check the whole table.
int runtime_error_from_win32(unsigned long error, bool creating) {
    switch (error) {
    case ERROR_FILENAME_EXCED_RANGE:
        return RT_PATH_TOO_LONG;
    case ERROR_USER_MAPPED_FILE:
        return RT_ACCESS;
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // storage quota exceeded
        return RT_NO_SPACE;
    case ERROR_NOT_READY:
        return RT_INVALID_DRIVE;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_PRINT_CANCELLED:  // 63
    case ERROR_NETNAME_DELETED:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
        return RT_NOT_FOUND;
    case ERROR_OPEN_FAILED:
        return creating ? RT_EXISTS : RT_NOT_FOUND;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_MORE_SEARCH_HANDLES:
        return RT_TOO_MANY_OPEN;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_DRIVE:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_NOT_LOCKED:   // 158
    case ERROR_LOCK_FAILED:  // 167
        return RT_ACCESS;
    case ERROR_NOT_SUPPORTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_DEV_TYPE:
        return RT_INVALID_DRIVE;
    case 35:                             // reserved number, still in the table
    case ERROR_SHARING_BUFFER_EXCEEDED:  // 36
    case ERROR_TOO_MANY_NAMES:
    case ERROR_OUT_OF_STRUCTURES:
        return RT_TABLE_FULL;
    case ERROR_NO_SPOOL_SPACE:  // 62
    case ERROR_CANNOT_MAKE:
    case ERROR_DISK_FULL:
        return RT_NO_SPACE;
    case ERROR_WRITE_PROTECT:
        return RT_READ_ONLY_FS;
    case ERROR_FILE_TOO_LARGE:
        return RT_FILE_TOO_LARGE;
    case ERROR_DUP_NAME:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_ASSIGNED:
    case ERROR_ALREADY_EXISTS:
        return RT_EXISTS;
    default:
        return RT_OTHER;
    }
}

namespace {

int last_error(bool creating = false) {
    return runtime_error_from_win32(GetLastError(), creating);
}

// A file opened for reading back past the cache (file_open_read_back,
// unbuffered) is read through a record of its own, which the caller's
// FileHandle refers to and file_close releases.
struct ReadBack {
    HANDLE handle;
    char* block;   // whole sectors, aligned to one
    DWORD size;    // what one read asks for: whole sectors
    DWORD sector;  // the volume's sector size
    DWORD length;  // what the last read gave
    DWORD next;    // the first byte of it not yet handed out
    bool ended;    // the end of the file was met
};

// Such a FileHandle is the record's address with its lowest bit set: the
// system keeps the two low bits of its handles clear, and a record is
// aligned.
constexpr FileHandle READ_BACK_MARK = 1;

ReadBack* read_back_of(FileHandle file) {
    if (file == NO_FILE || (file & READ_BACK_MARK) == 0)
        return nullptr;
    return reinterpret_cast<ReadBack*>(file & ~READ_BACK_MARK);
}

FileHandle file_of(ReadBack* back) {
    return reinterpret_cast<FileHandle>(back) | READ_BACK_MARK;
}

HANDLE handle_of(FileHandle file) {
    if (const ReadBack* back = read_back_of(file))
        return back->handle;
    return reinterpret_cast<HANDLE>(file);
}

FileHandle file_of(HANDLE handle) {
    return reinterpret_cast<FileHandle>(handle);
}

constexpr DWORD SHARE_READ_WRITE = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Destinations are written, and their identity is read.
constexpr DWORD WRITE_ACCESS = GENERIC_WRITE | FILE_READ_ATTRIBUTES;

// --- paths -------------------------------------------------------------------

std::string utf8_of(const wchar_t* wide, std::size_t length) {
    return utf8_from_utf16(wide, length);
}

// What the system makes of ".", "X:" or "\": the current directory, that
// of a drive, the root of the current drive.
std::string full_path_of_start(const std::string& start) {
    const std::wstring wide = utf16_from_utf8<wchar_t>(start.c_str());
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()),
                                              buffer.data(), nullptr);
        if (length == 0)
            return start;
        if (length < buffer.size())
            return utf8_of(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

// The path as the wide calls take it, in long form; false when it is longer
// than the system takes (a name past 255 units, or the whole past 32767).
// The empty path stays empty, so that it names nothing, as before.
bool system_path(const char* path, std::wstring* wide) {
    if (path[0] == '\0') {
        wide->clear();
        return true;
    }
    *wide = utf16_from_utf8<wchar_t>(long_path(path, full_path_of_start).c_str());
    return !too_long_for_win32(*wide);
}

// --- console ---------------------------------------------------------------

HANDLE console_handle = nullptr;
bool console_known = false;
bool console_interactive = false;
bool console_is_pipe = false;
UINT console_code_page = 0;  // 0 until a path needs it
// Output dropped after a stop: nothing more is written.
bool console_dropped = false;
// How long output may wait for room once a stop is requested.
constexpr DWORD STOP_OUTPUT_WAIT_MS = 100;

// A write into a pipe waits for its reader, and one that nobody reads would
// hold the run past a stop. Such writes are made by a thread of their own,
// which the console writer waits for together with the stop: once a stop is
// requested, a write that does not end within STOP_OUTPUT_WAIT_MS is given
// up, and the thread, still held in it, ends with the process.
struct PipeWriter {
    HANDLE thread;
    HANDLE start;  // set when `piece` holds bytes to write
    HANDLE done;   // set when they are written, or the write failed
    char piece[4096];
    DWORD length;
    DWORD written;
    bool failed;
};
PipeWriter pipe_writer = {nullptr, nullptr, nullptr, {}, 0, 0, false};

// Set, for good, by the console handler: every wait for output ends.
HANDLE stop_event = nullptr;

void flush_at_exit() {
    console_flush();
}

// --- interruption ------------------------------------------------------------

// Set by the console handler, which runs in a thread of its own.
volatile LONG stop_recorded = 0;

// Ctrl-C and Ctrl-Break are only recorded: the run stops at its next safe
// point. A console being closed or a system shutting down ends the process
// as soon as the handler returns, so for those the handler records and then
// waits for the run to end the process itself, within the few seconds the
// system grants.
void record_stop() {
    InterlockedExchange(&stop_recorded, 1);
    if (stop_event != nullptr)
        SetEvent(stop_event);
}

BOOL WINAPI record_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        record_stop();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        record_stop();
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

// --- files -------------------------------------------------------------------

bool is_exists_error(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Fails, with the system's error, where any name is there already. `wide`
// is `path` in the system's form.
HANDLE create_new(const char* path, const std::wstring& wide) {
    if (before_create_hook != nullptr)
        before_create_hook(path);
    return CreateFileW(wide.c_str(), WRITE_ACCESS, SHARE_READ_WRITE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The system's identity of a file or directory: its volume and its index
// there, the same for every path and hard link that reaches it.
bool path_identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* identity) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(handle, identity) != 0;
    CloseHandle(handle);
    return known;
}

std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& identity) {
    return (static_cast<std::uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Length of the root of a path in long form: "\\?\C:\" or
// "\\?\UNC\server\share\".
std::size_t root_length(const std::wstring& full) {
    const std::wstring unc = L"\\\\?\\UNC\\";
    if (full.compare(0, unc.size(), unc) != 0)
        return std::min<std::size_t>(full.size(), 7);
    std::size_t at = full.find(L'\\', unc.size());
    if (at != std::wstring::npos)
        at = full.find(L'\\', at + 1);
    return at == std::wstring::npos ? full.size() : at + 1;
}

// The system's identity of a file: its volume and its index there, the
// same for every path and hard link that reaches it. True when `file` has
// this one.
bool has_identity(const FileFacts& file, std::uint64_t volume, std::uint64_t index) {
    if (file.identity_known)
        return file.volume == volume && file.index == index;
    BY_HANDLE_FILE_INFORMATION own;
    return GetFileInformationByHandle(handle_of(file.file), &own) &&
           own.dwVolumeSerialNumber == volume && file_index(own) == index;
}

bool is_same_file(const FileFacts& file, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION path_file;
    return path_identity(path, &path_file) &&
           has_identity(file, path_file.dwVolumeSerialNumber, file_index(path_file));
}

bool read_facts(HANDLE handle, FileFacts* facts);

// The facts of a file just opened, when asked for.
void fill_opened(HANDLE handle, FileFacts* opened) {
    if (opened != nullptr && !read_facts(handle, opened))
        *opened = FileFacts{};
}

// What a write open is given besides the path: the guard of an existing
// file, and where the facts of the file opened go, when asked for.
struct WriteOpen {
    OverwriteGuard guard;
    void* guard_context;
    FileFacts* opened;
};

// The last component of a path in the system's form.
const wchar_t* last_name(const std::wstring& path) {
    const std::size_t cut = path.rfind(L'\\');
    return path.c_str() + (cut == std::wstring::npos ? 0 : cut + 1);
}

// The system finds a file by its short (8.3) name too: a name that may be
// one holds the file opened when that file's own name, its normalised path's
// last component (short names spelt out), is the name asked for, in any
// case of its letters. A name the system cannot give says nothing against
// it.
bool handle_holds_name(HANDLE handle, const std::wstring& path) {
    const wchar_t* asked = last_name(path);
    if (!may_be_short_name(utf8_of(asked, std::wcslen(asked)).c_str()))
        return true;
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_NONE;
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), flags);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           flags);
    }
    if (length == 0 || length >= buffer.size())
        return true;
    const std::wstring own(buffer.data(), length);
    return CompareStringOrdinal(last_name(own), -1, asked, -1, TRUE) == CSTR_EQUAL;
}

// Opened as it is, for the guard (when given) to look at, then emptied.
int open_guarded_for_write(const std::wstring& path, const WriteOpen& how, HANDLE* handle_out) {
    HANDLE handle = CreateFileW(path.c_str(), WRITE_ACCESS, SHARE_READ_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    FileFacts existing;
    int error = 0;
    if (!read_facts(handle, &existing))
        error = last_error();
    else if (!handle_holds_name(handle, path))
        error = RT_EXISTS;
    else if (how.guard != nullptr && !how.guard(existing, how.guard_context))
        error = RT_EXISTS;
    else if (!SetEndOfFile(handle))
        error = last_error();
    if (error != 0) {
        CloseHandle(handle);
        return error;
    }
    if (how.opened != nullptr) {
        *how.opened = existing;
        how.opened->length = 0;
    }
    *handle_out = handle;
    return 0;
}

// An existing destination is emptied in place, unless an attribute says it
// must be left alone: Windows refuses to replace such a file, and the check
// is made here so that no account (root under Wine) gets past it.
int open_existing_for_write(const std::wstring& path, const FileFacts* model, const WriteOpen& how,
                            HANDLE* handle_out) {
    if (model != nullptr && is_same_file(*model, path))
        return RT_SAME_FILE;
    const DWORD keep_out = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    if ((attributes & keep_out) != 0)
        return RT_ACCESS;
    return open_guarded_for_write(path, how, handle_out);
}

// Local FAT form of a system time; false outside 1980-2107, which the
// conversion itself does not always refuse (Wine wraps years past 2107).
bool fat_from_file_time(const FILETIME& utc, FatTime* fat) {
    FILETIME local;
    SYSTEMTIME parts;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &parts))
        return false;
    if (parts.wYear < 1980 || parts.wYear > 2107)
        return false;
    WORD date = 0;
    WORD time = 0;
    if (!FileTimeToDosDateTime(&local, &date, &time))
        return false;
    fat->date = date;
    fat->time = time;
    return true;
}

// --- volumes -------------------------------------------------------------------

constexpr std::int64_t FAT_MAX_FILE_SIZE = 0xFFFFFFFFLL;

// The volume that holds the directory, by the name of its file system. One
// that cannot be asked (a mount whose device Wine cannot read) is not known.
VolumeFacts look_up_volume(const char* directory) {
    VolumeFacts facts = {false, -1};
    std::wstring full;
    if (!system_path(directory[0] == '\0' ? "." : directory, &full))
        return facts;
    std::vector<wchar_t> root(full.size() + 2);
    wchar_t file_system[MAX_PATH + 1];
    if (!GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size())) ||
        !GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, nullptr, file_system,
                               MAX_PATH + 1))
        return facts;
    facts.local = std::wcscmp(file_system, L"NTFS") == 0;
    if (std::wcsncmp(file_system, L"FAT", 3) == 0)
        facts.max_file_size = FAT_MAX_FILE_SIZE;
    return facts;
}

// --- reading back past the cache ----------------------------------------------

// An unbuffered handle reads whole sectors only, at whole-sector offsets,
// into memory aligned to a sector. file_read serves pieces of any size from
// one block read that way, each open file's block its own.
constexpr DWORD READ_BACK_BLOCK = 256 * 1024;
// VirtualAlloc aligns to its allocation granularity, 64 KiB; a larger sector
// could not be served from the block.
constexpr DWORD LARGEST_SECTOR = 64 * 1024;
// Where the volume does not say: a multiple of every usual sector size.
constexpr DWORD ASSUMED_SECTOR = 4096;

DWORD volume_sector_size(const std::wstring& path) {
    std::vector<wchar_t> root(path.size() + 2);
    DWORD sectors_per_cluster = 0;
    DWORD bytes_per_sector = 0;
    DWORD free_clusters = 0;
    DWORD clusters = 0;
    if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())) ||
        !GetDiskFreeSpaceW(root.data(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                           &clusters) ||
        bytes_per_sector == 0)
        return ASSUMED_SECTOR;
    return bytes_per_sector;
}

bool is_power_of_two(DWORD value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// Whole blocks from the start, so every read begins on a sector. A read
// that ends inside a sector met the end of the file, and another could not
// begin on a sector: it is the last one made. A read short by whole sectors
// (a network volume may give less) is followed by more. The limit of
// injected short reads applies to what is handed out.
int read_back_read(ReadBack* back, void* buffer, std::uint32_t size, std::uint32_t* got) {
    char* to = static_cast<char*>(buffer);
    size = injected_read_size(size);
    while (*got < size) {
        if (back->next == back->length) {
            if (back->ended)
                return 0;
            DWORD done = 0;
            if (!ReadFile(back->handle, back->block, back->size, &done, nullptr))
                return last_error();
            back->length = done;
            back->next = 0;
            back->ended = done == 0 || done % back->sector != 0;
            continue;
        }
        const DWORD piece = std::min<DWORD>(size - *got, back->length - back->next);
        std::memcpy(to + *got, back->block + back->next, piece);
        back->next += piece;
        *got += piece;
    }
    return 0;
}

// Closes the handle and gives the record and its block back; 0 or the
// close's error.
int read_back_close(ReadBack* back) {
    const int error = CloseHandle(back->handle) ? 0 : last_error();
    VirtualFree(back->block, 0, MEM_RELEASE);
    std::free(back);
    return error;
}

// --- directory search --------------------------------------------------------

// What a search keeps of one entry; the names sit together in one string.
struct FoundEntry {
    std::uint32_t name_start;  // offset into SearchState::names
    std::uint32_t size;
    std::uint32_t size_high;
    std::uint32_t attributes;
    FatTime time;
};

// One directory's passing entries, read at the start and delivered in order.
struct SearchState {
    std::string names;  // NUL-separated, UTF-8
    std::vector<FoundEntry> entries;
    std::size_t next;
};

void keep_entry(const WIN32_FIND_DATAW& found, const std::string& name, SearchState* state) {
    FoundEntry entry;
    entry.name_start = static_cast<std::uint32_t>(state->names.size());
    entry.size = found.nFileSizeLow;
    entry.size_high = found.nFileSizeHigh;
    entry.attributes = found.dwFileAttributes;
    if (!fat_from_file_time(found.ftLastWriteTime, &entry.time))
        entry.time = FatTime{0, 0};
    state->names.append(name);
    state->names.push_back('\0');
    state->entries.push_back(entry);
}

// Nothing found, a directory that is not there, or the end of the list:
// the search simply holds nothing.
bool is_empty_search_error(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_NO_MORE_FILES;
}

// True when the system, asked for `pattern`, lists every name the shared
// matcher takes, and more: it also takes a name by its 8.3 alias
// (PAGE~1.HTM for *.HTM), letters beyond ASCII in either case, and "?" for
// no letter before a dot. It has rules of its own for a final dot or blank
// and for "<", ">" and the double quote, and the long form of a path would
// take a "/" or a "." or ".." name for its own: then every name is listed.
bool system_lists_more(const std::string& pattern) {
    return !pattern.empty() && pattern.size() <= WIN32_NAME_UNITS && pattern.back() != '.' &&
           pattern.back() != ' ' && pattern.find_first_of("<>\"/") == std::string::npos;
}

// The system lists the directory, with the pattern where it lists more than
// the pattern takes, and the shared matcher picks the names, so that both
// hosts take the same ones.
bool read_directory(const char* spec, std::uint32_t mask, SearchState* state, int* error) {
    const char* pattern = std::strrchr(spec, '\\');
    pattern = pattern != nullptr ? pattern + 1 : spec;
    std::string listed(spec, static_cast<std::size_t>(pattern - spec));
    if (listed.empty())
        listed = ".\\";
    listed += system_lists_more(pattern) ? pattern : "*";
    std::wstring system_spec;
    if (!system_path(listed.c_str(), &system_spec)) {
        *error = RT_PATH_TOO_LONG;
        return false;
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(system_spec.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        if (!is_empty_search_error(failure))
            *error = runtime_error_from_win32(failure, false);
        return false;
    }
    do {
        if (!attributes_pass_mask(found.dwFileAttributes, mask))
            continue;
        const std::string name = utf8_of(found.cFileName, wcslen(found.cFileName));
        if (wildcard_match(pattern, name.c_str()))
            keep_entry(found, name, state);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    const char* names = state->names.data();
    std::sort(state->entries.begin(), state->entries.end(),
              [names](const FoundEntry& a, const FoundEntry& b) {
                  return delivered_before(names + a.name_start, names + b.name_start);
              });
    return !state->entries.empty();
}

bool deliver_next(SearchState* state, DirEntry* entry) {
    if (state->next >= state->entries.size())
        return false;
    const FoundEntry& found = state->entries[state->next++];
    const char* name = state->names.data() + found.name_start;
    entry->reserved = 0;
    entry->size = found.size;
    entry->size_high = found.size_high;
    entry->attributes = found.attributes;
    entry->time = found.time.time;
    entry->date = found.time.date;
    const std::size_t length = std::min(std::strlen(name), sizeof entry->name - 1);
    std::memcpy(entry->name, name, length);
    entry->name[length] = '\0';
    return true;
}

// --- working space -------------------------------------------------------------

// Pages at the bottom of the stack reserve that a thread can never use: the
// guard page and what the system keeps for its stack overflow handling.
constexpr std::uintptr_t STACK_GUARD_PAGES = 3;

std::uintptr_t page_size() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwPageSize;
}

// The free part of this thread's stack: from here down to the bottom of its
// reserve (the region the stack was allocated in), less the guard pages.
std::uint32_t measure_work_space() {
    const void* here = __builtin_frame_address(0);
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(here, &region, sizeof region) == 0)
        return 0;
    const std::uintptr_t floor = reinterpret_cast<std::uintptr_t>(region.AllocationBase) +
                                 STACK_GUARD_PAGES * page_size();
    const std::uintptr_t position = reinterpret_cast<std::uintptr_t>(here);
    return position > floor ? static_cast<std::uint32_t>(position - floor) : 0;
}

bool no_kernel_copy(FileHandle /*destination*/) {
    return false;
}

}  // namespace

std::uint32_t (*work_space_probe)() = measure_work_space;
VolumeFacts (*volume_facts_probe)(const char* directory) = look_up_volume;
bool (*kernel_copy_probe)(FileHandle destination) = no_kernel_copy;

// --- process ---------------------------------------------------------------

void platform_init() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // A drive without a medium is an error to report, not a dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atexit(flush_at_exit);
    SetConsoleCtrlHandler(record_console_event, TRUE);
}

std::wstring own_program_file() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(),
                                                static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::wstring();
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// The full path of the program's file, at whatever length.
std::string own_file_name() {
    const std::wstring wide = own_program_file();
    return utf8_of(wide.data(), wide.size());
}

ProgramArgument words(const std::string& text) {
    return ProgramArgument{ARG_WORDS, text, text};
}

// The runtime hands main a copy of its own narrow vector.
bool is_runtime_vector(int argc, char** argv) {
    if (argc != __argc || __argv == nullptr)
        return false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], __argv[i]) != 0)
            return false;
    }
    return true;
}

}  // namespace

// Each argument as the runtime split it, quotes removed: the parser reads it
// with the Windows rules. The vector main received is read again from the
// wide command line, so that a name beyond the ANSI code page arrives whole;
// any other vector (a test's) is taken as it is.
ProgramCommandLine program_arguments(int argc, char** argv) {
    ProgramCommandLine command_line;
    std::vector<ProgramArgument>& arguments = command_line.arguments;
    std::string own_file = own_file_name();
    if (own_file.empty() && argc > 0)
        own_file = argv[0];
    arguments.push_back(words(own_file));
    int wide_count = 0;
    wchar_t** wide_words = nullptr;
    wchar_t** environment = nullptr;
    RuntimeStartInfo start_info = {0};
    if (is_runtime_vector(argc, argv) &&
        __wgetmainargs(&wide_count, &wide_words, &environment, 0, &start_info) == 0 &&
        wide_words != nullptr) {
        for (int i = 1; i < wide_count; ++i)
            arguments.push_back(words(utf8_of(wide_words[i], wcslen(wide_words[i]))));
        return command_line;
    }
    for (int i = 1; i < argc; ++i)
        arguments.push_back(words(argv[i]));
    return command_line;
}

void process_exit(int status) {
    console_flush();
    ExitProcess(static_cast<UINT>(status));
}

bool stop_requested() {
    return stop_recorded != 0;
}

void process_end_interrupted() {
    process_exit(2);
}

void simulate_stop_request() {
    record_console_event(CTRL_C_EVENT);
}

void forget_stop_request() {
    InterlockedExchange(&stop_recorded, 0);
    if (stop_event != nullptr)
        ResetEvent(stop_event);
    console_dropped = false;
}

int online_processors() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? static_cast<int>(system.dwNumberOfProcessors) : 1;
}

// Handles have no per-process limit that a copy could reach.
int open_file_room() {
    return 1 << 20;
}

std::string jobs_request(const ProgramCommandLine&) {
    char value[64];
    const DWORD length = GetEnvironmentVariableA("MIRVEL_JOBS", value, sizeof value);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::string();
    // A value too long for the buffer is wrong anyway: it is named cut short.
    const std::string shown = length < sizeof value ? std::string(value, length)
                                                    : std::string(value, sizeof value - 1);
    return "MIRVEL_JOBS=" + shown;
}

// --- worker threads ------------------------------------------------------------

namespace {

// The reserve of the main thread's stack, set at link time.
constexpr unsigned WORKER_STACK = 1024 * 1024;

struct WorkerState {
    HANDLE thread;
    void (*body)(void*);
    void* argument;
};

unsigned __stdcall run_worker(void* state) {
    WorkerState* worker = static_cast<WorkerState*>(state);
    worker->body(worker->argument);
    return 0;
}

}  // namespace

// Through the runtime, so that its per-thread state is set up and released.
bool worker_start(void (*body)(void*), void* argument, WorkerThread* thread) {
    WorkerState* state = new WorkerState{nullptr, body, argument};
    const std::uintptr_t handle = _beginthreadex(nullptr, WORKER_STACK, run_worker, state,
                                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        delete state;
        return false;
    }
    state->thread = reinterpret_cast<HANDLE>(handle);
    thread->state = state;
    return true;
}

void worker_join(WorkerThread* thread) {
    WorkerState* state = static_cast<WorkerState*>(thread->state);
    WaitForSingleObject(state->thread, INFINITE);
    CloseHandle(state->thread);
    delete state;
    thread->state = nullptr;
}

void worker_pause() {
    YieldProcessor();
}

// --- console ---------------------------------------------------------------

// Standard output is looked at again whenever its handle changes, so bytes
// held for a redirected output always go to the handle they were meant for.
bool host_console_interactive() {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (console_known && handle == console_handle)
        return console_interactive;
    if (console_known)
        console_flush();
    DWORD mode = 0;
    console_handle = handle;
    console_interactive = GetConsoleMode(handle, &mode) != 0;
    console_is_pipe = !console_interactive && GetFileType(handle) == FILE_TYPE_PIPE;
    console_known = true;
    return console_interactive;
}

namespace {

DWORD WINAPI write_pieces(void* /*unused*/) {
    for (;;) {
        WaitForSingleObject(pipe_writer.start, INFINITE);
        pipe_writer.written = 0;
        pipe_writer.failed = !WriteFile(console_handle, pipe_writer.piece, pipe_writer.length,
                                        &pipe_writer.written, nullptr);
        SetEvent(pipe_writer.done);
    }
}

bool start_pipe_writer() {
    if (pipe_writer.thread != nullptr)
        return true;
    pipe_writer.start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    pipe_writer.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (pipe_writer.start != nullptr && pipe_writer.done != nullptr && stop_event != nullptr)
        pipe_writer.thread = CreateThread(nullptr, 64 * 1024, write_pieces, nullptr,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return pipe_writer.thread != nullptr;
}

// One piece through the pipe writer; the bytes it took, 0 when the write
// failed or was given up.
DWORD write_piece_to_pipe(const char* bytes, std::size_t length) {
    pipe_writer.length = static_cast<DWORD>(std::min(length, sizeof pipe_writer.piece));
    std::memcpy(pipe_writer.piece, bytes, pipe_writer.length);
    SetEvent(pipe_writer.start);
    HANDLE waits[2] = {pipe_writer.done, stop_event};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 &&
        WaitForSingleObject(pipe_writer.done, STOP_OUTPUT_WAIT_MS) != WAIT_OBJECT_0) {
        console_dropped = true;
        return 0;
    }
    return pipe_writer.failed ? 0 : pipe_writer.written;
}

void write_to_pipe(const char* bytes, std::size_t length) {
    while (length > 0 && !console_dropped) {
        const DWORD done = write_piece_to_pipe(bytes, length);
        if (done == 0)
            return;
        bytes += done;
        length -= done;
    }
}

}  // namespace

// A console that fails is not worth dying for: the write just ends.
void host_console_write(const char* bytes, std::size_t length) {
    if (console_dropped)
        return;
    if (console_is_pipe && start_pipe_writer()) {
        write_to_pipe(bytes, length);
        return;
    }
    while (length > 0) {
        DWORD done = 0;
        if (!WriteFile(console_handle, bytes, static_cast<DWORD>(length), &done, nullptr) ||
            done == 0)
            return;
        bytes += done;
        length -= done;
    }
}

const char* host_help_text(bool /*english*/) {
    return "";
}

namespace {

bool is_ascii(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    }
    return true;
}

// The console's output code page; without a console (output to a pipe or
// a file of a detached process) the DOS code page, which the texts use.
UINT path_code_page() {
    if (console_code_page == 0) {
        console_code_page = GetConsoleOutputCP();
        if (console_code_page == 0)
            console_code_page = GetOEMCP();
    }
    return console_code_page;
}

// One "?" for each character the code page has no byte for: a character
// beyond the 16-bit range (an emoji, two units) is one character too.
std::string in_code_page(const char* path, UINT code_page) {
    std::wstring wide = utf16_from_utf8<wchar_t>(path);
    if (code_page != 54936) {  // GB 18030 holds them all
        std::wstring single;
        single.reserve(wide.size());
        for (std::size_t i = 0; i < wide.size(); ++i) {
            const wchar_t unit = wide[i];
            const bool high = unit >= 0xD800 && unit < 0xDC00;
            const bool low = unit >= 0xDC00 && unit < 0xE000;
            if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
                ++i;
            single.push_back(high || low ? L'?' : unit);
        }
        wide.swap(single);
    }
    const int units = static_cast<int>(wide.size());
    const char unknown[] = "?";
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    int length = WideCharToMultiByte(code_page, flags, wide.data(), units, nullptr, 0, unknown,
                                     nullptr);
    if (length == 0) {  // a code page that takes no flags
        flags = 0;
        length = WideCharToMultiByte(code_page, flags, wide.data(), units, nullptr, 0, unknown,
                                     nullptr);
    }
    if (length <= 0)
        return path;
    std::string shown(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), units, shown.data(), length, unknown,
                        nullptr);
    return shown;
}

}  // namespace

// Paths are UTF-8 inside the program; the console shows them in its own code
// page, the one the catalogue's texts are meant for.
void console_path(const char* path) {
    if (is_ascii(path) || path_code_page() == CP_UTF8) {
        console_bytes(path);
        return;
    }
    const std::string shown = in_code_page(path, path_code_page());
    console_bytes(shown.data(), shown.size());
}

namespace {

// The code page the texts are stored in; 437 has the same bytes for every
// letter they use.
constexpr UINT TEXT_CODE_PAGE = 850;

// A stored text as UTF-8, for in_code_page.
std::string utf8_from_text(const char* dos_text) {
    const int units = MultiByteToWideChar(TEXT_CODE_PAGE, 0, dos_text, -1, nullptr, 0);
    if (units <= 1)
        return dos_text;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(TEXT_CODE_PAGE, 0, dos_text, -1, wide.data(), units);
    return utf8_of(wide.data(), static_cast<std::size_t>(units - 1));
}

}  // namespace

// The texts reach the console in its output code page, as the paths do:
// unchanged under 850 and 437.
void console_text(const char* dos_text) {
    const UINT code_page = path_code_page();
    if (is_ascii(dos_text) || code_page == TEXT_CODE_PAGE || code_page == 437) {
        console_bytes(dos_text);
        return;
    }
    const std::string utf8 = utf8_from_text(dos_text);
    if (code_page == CP_UTF8) {
        console_bytes(utf8.data(), utf8.size());
        return;
    }
    const std::string shown = in_code_page(utf8.c_str(), code_page);
    console_bytes(shown.data(), shown.size());
}

// --- files -------------------------------------------------------------------

namespace {

// The length and time of an open file, when the system cannot give its
// identity with them: its identity is then read from `file` when asked for.
bool read_length_and_time(HANDLE handle, FileFacts* facts) {
    LARGE_INTEGER length;
    FILETIME written;
    if (!GetFileSizeEx(handle, &length) || !GetFileTime(handle, nullptr, nullptr, &written))
        return false;
    facts->length = length.QuadPart;
    facts->time_known = fat_from_file_time(written, &facts->time);
    if (!facts->time_known)
        facts->time = FatTime{0, 0};
    facts->volume = 0;
    facts->index = 0;
    facts->permissions = 0;
    facts->identity_known = false;
    facts->file = file_of(handle);
    return true;
}

// The length, time and identity of an open file, from one question about
// its handle, which Windows answers from the file's own records.
bool read_facts(HANDLE handle, FileFacts* facts) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    facts->length = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    facts->time_known = fat_from_file_time(info.ftLastWriteTime, &facts->time);
    if (!facts->time_known)
        facts->time = FatTime{0, 0};
    facts->volume = info.dwVolumeSerialNumber;
    facts->index = file_index(info);
    facts->permissions = 0;
    facts->identity_known = true;
    facts->file = file_of(handle);
    return true;
}

// A source's facts: without its identity where the system gives only the
// length and the time.
bool read_source_facts(HANDLE handle, FileFacts* facts) {
    return read_facts(handle, facts) || read_length_and_time(handle, facts);
}

// Only disk files are sources: a device (CON, NUL) or a pipe could block the
// walk or never end, so it is refused before any read.
int open_disk_file(const std::wstring& path, DWORD flags, HANDLE* handle_out, FileFacts* facts) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, SHARE_READ_WRITE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return RT_ACCESS;
    }
    if (facts != nullptr && !read_source_facts(handle, facts)) {
        const int error = last_error();
        CloseHandle(handle);
        return error;
    }
    if (facts != nullptr && injected_fault(CALL_GET_TIME) != 0) {
        facts->time_known = false;
        facts->time = FatTime{0, 0};
    }
    *handle_out = handle;
    return 0;
}

// The unbuffered file's record, or nullptr where the volume, the file or
// the sector size does not allow one, or memory is short.
ReadBack* open_unbuffered(const std::wstring& path, FileFacts* facts) {
    const DWORD sector = volume_sector_size(path);
    if (!is_power_of_two(sector) || sector > LARGEST_SECTOR)
        return nullptr;
    char* block = static_cast<char*>(
        VirtualAlloc(nullptr, READ_BACK_BLOCK, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ReadBack* back = static_cast<ReadBack*>(std::malloc(sizeof(ReadBack)));
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (block == nullptr || back == nullptr ||
        open_disk_file(path, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, &handle, facts) !=
            0) {
        if (block != nullptr)
            VirtualFree(block, 0, MEM_RELEASE);
        std::free(back);
        return nullptr;
    }
    // The block is a power of two of at least the largest sector, so it
    // is a whole number of this one.
    *back = ReadBack{handle, block, READ_BACK_BLOCK, sector, 0, 0, false};
    if (facts != nullptr)
        facts->file = file_of(back);
    return back;
}

// How every open begins: an injected fault, then the system's form of the
// path. 0 to go on.
int start_open(PlatformCall call, const char* path, std::wstring* wide) {
    if (const int fault = injected_fault(call))
        return fault;
    return system_path(path, wide) ? 0 : RT_PATH_TOO_LONG;
}

}  // namespace

int file_open_read(const char* path, FileHandle* file, FileFacts* facts) {
    std::wstring wide;
    if (const int refusal = start_open(CALL_OPEN_READ, path, &wide))
        return refusal;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const int error = open_disk_file(wide, FILE_FLAG_SEQUENTIAL_SCAN, &handle, facts))
        return error;
    *file = file_of(handle);
    return 0;
}

int file_create_new(const char* path, const FileFacts* /*model*/, FileHandle* file,
                    FileFacts* opened) {
    std::wstring wide;
    if (const int refusal = start_open(CALL_OPEN_WRITE, path, &wide))
        return refusal;
    HANDLE handle = create_new(path, wide);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error(true);
    fill_opened(handle, opened);
    *file = file_of(handle);
    return 0;
}

// Any failure of the unbuffered open falls back to the buffered one, which
// then says what is wrong with the file, if anything is.
int file_open_read_back(const char* path, FileHandle* file, FileFacts* facts) {
    std::wstring wide;
    if (const int refusal = start_open(CALL_OPEN_READ, path, &wide))
        return refusal;
    if (injected_fault(CALL_READ_BACK) == 0) {
        if (ReadBack* back = open_unbuffered(wide, facts)) {
            *file = file_of(back);
            return 0;
        }
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (const int error = open_disk_file(wide, FILE_FLAG_SEQUENTIAL_SCAN, &handle, facts))
        return error;
    *file = file_of(handle);
    return 0;
}

// A new file is the common case and the cheapest to make, so it is tried
// first: under Wine, CREATE_ALWAYS makes even a new file cost about twice as
// much to copy, as the file system writes it out again on close.
int file_open_write(const char* path, const FileFacts* model, FileHandle* file,
                    OverwriteGuard guard, void* guard_context, FileFacts* opened) {
    std::wstring wide;
    if (const int refusal = start_open(CALL_OPEN_WRITE, path, &wide))
        return refusal;
    HANDLE handle = create_new(path, wide);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!is_exists_error(error))
            return runtime_error_from_win32(error, true);
        const WriteOpen how = {guard, guard_context, opened};
        if (const int refusal = open_existing_for_write(wide, model, how, &handle))
            return refusal;
    } else {
        fill_opened(handle, opened);
    }
    *file = file_of(handle);
    return 0;
}

// --- copies written aside ------------------------------------------------------

namespace {

// Eight letters and no extension: a name that any directory of any drive
// holds, FAT's short names included.
constexpr TemporaryNameForm TEMPORARY_FORM = {"~MV", 5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"};

// A name beside `destination`, in the program's form: the process, the
// moment and the copy's own record make each try's draw.
std::string temporary_beside(const char* destination, const void* record, int attempt) {
    const char* slash = std::strrchr(destination, '\\');
    if (slash == nullptr && path_has_drive_prefix(destination))
        slash = destination + 1;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return temporary_name(slash != nullptr ? std::string(destination, slash + 1) : std::string(),
                          TEMPORARY_FORM,
                          temporary_seed(static_cast<std::uint64_t>(now.QuadPart),
                                         GetCurrentProcessId(), record, attempt));
}

// A hidden copy keeps the attributes a new file gets, less the hidden one.
void unhide(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_HIDDEN) == 0)
        return;
    const DWORD usual = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(path.c_str(), usual != 0 ? usual : FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

int pending_create(const char* destination, const FileFacts* /*model*/, PendingFile* pending,
                   FileFacts* opened) {
    *pending = PendingFile{};
    std::wstring wide;
    if (const int refusal = start_open(CALL_OPEN_WRITE, destination, &wide))
        return refusal;
    for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
        const std::string name = temporary_beside(destination, pending, attempt);
        std::wstring temporary;
        if (!system_path(name.c_str(), &temporary))
            return RT_PATH_TOO_LONG;
        HANDLE handle = CreateFileW(temporary.c_str(), WRITE_ACCESS, SHARE_READ_WRITE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            fill_opened(handle, opened);
            pending->file = file_of(handle);
            pending->temporary = name;
            return 0;
        }
        if (!is_exists_error(GetLastError()))
            return last_error(true);
    }
    return RT_EXISTS;
}

int pending_open_read_back(const PendingFile& pending, FileHandle* file) {
    return file_open_read_back(pending.temporary.c_str(), file, nullptr);
}

// The copy is closed before it is moved: a file open for writing cannot be
// renamed.
int pending_place(PendingFile* pending, const char* destination, PlaceMode mode) {
    if (before_create_hook != nullptr)
        before_create_hook(destination);
    if (pending->file != NO_FILE) {
        const int error = file_close(pending->file);
        pending->file = NO_FILE;
        if (error != 0) {
            pending->close_failed = true;
            return error;
        }
    }
    std::wstring from;
    std::wstring to;
    if (!system_path(pending->temporary.c_str(), &from) || !system_path(destination, &to))
        return RT_PATH_TOO_LONG;
    unhide(from);
    // A move that fails after /R cleared the file there leaves that file as
    // it was, its attributes too.
    const DWORD before = mode == PLACE_REPLACE_CLEARED ? GetFileAttributesW(to.c_str())
                                                       : INVALID_FILE_ATTRIBUTES;
    if (mode == PLACE_REPLACE_CLEARED)
        path_set_attributes(destination, 0);
    if (!MoveFileExW(from.c_str(), to.c_str(), mode != PLACE_NEW ? MOVEFILE_REPLACE_EXISTING : 0)) {
        const int error = last_error(true);
        if (before != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesW(to.c_str(), before);
        return error;
    }
    pending->temporary.clear();
    return 0;
}

void pending_drop(PendingFile* pending) {
    if (pending->file != NO_FILE) {
        CloseHandle(handle_of(pending->file));
        pending->file = NO_FILE;
    }
    std::wstring wide;
    if (!pending->temporary.empty() && system_path(pending->temporary.c_str(), &wide))
        DeleteFileW(wide.c_str());
    pending->temporary.clear();
}

// Windows refuses to replace a read-only file, and a hidden or system one
// is the system's or the user's to keep: the same rule as an open for
// writing. Wine goes on reporting a dot-file as hidden whatever is set, so
// with /R (which clears them just before the move) those bits do not count.
// A link or junction is a reparse point: left alone, as on POSIX.
int final_name_check(const char* destination, const FileFacts* model, bool force,
                     FinalName* found) {
    found->exists = false;
    found->regular = false;
    found->facts = FileFacts{};
    std::wstring wide;
    if (!system_path(destination, &wide))
        return RT_PATH_TOO_LONG;
    // A name that cannot be looked at (one the drive refuses, a directory
    // missing) holds nothing: making the copy, or naming it, says why.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    found->exists = true;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return RT_ACCESS;
    // One look gives the identity and the facts. A file that cannot be
    // opened to be looked at is still a file: its facts stay unknown.
    FileFacts facts;
    const bool known = path_facts(destination, &facts);
    if (model != nullptr && known && has_identity(*model, facts.volume, facts.index))
        return RT_SAME_FILE;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return 0;
    found->regular = true;
    if (known)
        found->facts = facts;
    const DWORD keep_out = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (!force && (attributes & keep_out) != 0)
        return RT_ACCESS;
    return 0;
}

int file_read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got) {
    *got = 0;
    if (const int fault = injected_fault(CALL_READ))
        return fault;
    if (ReadBack* back = read_back_of(file))
        return read_back_read(back, buffer, size, got);
    DWORD done = 0;
    if (!ReadFile(handle_of(file), buffer, injected_read_size(size), &done, nullptr))
        return last_error();
    *got = done;
    return 0;
}

namespace {

int write_all(HANDLE handle, const void* buffer, std::uint32_t size, std::uint32_t* written) {
    const char* from = static_cast<const char*>(buffer);
    while (*written < size) {
        DWORD done = 0;
        if (!WriteFile(handle, from + *written, size - *written, &done, nullptr))
            return last_error();
        if (done == 0)
            return RT_OTHER;
        *written += done;
    }
    return 0;
}

}  // namespace

int file_write(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written) {
    *written = 0;
    const int fault = injected_fault(CALL_WRITE);
    if (fault == FAULT_CORRUPT_DATA)
        return write_all(handle_of(file), garbled_copy(buffer, size).data(), size, written);
    if (fault != 0)
        return fault;
    return write_all(handle_of(file), buffer, size, written);
}

// ReadFile and WriteFile are the way here: the caller's.
bool file_copy_chunk(FileHandle, FileHandle, std::int64_t, ChunkCopy*, void*, std::uint32_t,
                     ChunkMoved*) {
    return false;
}

ChunkCopy chunk_copy_start() {
    return ChunkCopy{};
}

void chunk_copy_end(ChunkCopy*) {}

std::int64_t file_seek(FileHandle file, std::int64_t offset, int origin) {
    const DWORD method = origin == SEEK_FROM_END       ? FILE_END
                         : origin == SEEK_FROM_CURRENT ? FILE_CURRENT
                                                       : FILE_BEGIN;
    LARGE_INTEGER distance;
    LARGE_INTEGER position;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(handle_of(file), distance, &position, method))
        return -1;
    return position.QuadPart;
}

int file_flush(FileHandle file) {
    if (const int fault = injected_fault(CALL_FLUSH))
        return fault;
    return FlushFileBuffers(handle_of(file)) ? 0 : last_error();
}

int file_close(FileHandle file) {
    // A failed close still releases the handle, so an injected one does too.
    const int fault = injected_fault(CALL_CLOSE);
    ReadBack* back = read_back_of(file);
    int error = 0;
    if (back != nullptr)
        error = read_back_close(back);
    else if (!CloseHandle(handle_of(file)))
        error = last_error();
    return fault ? fault : error;
}

std::intptr_t file_system_handle(FileHandle file) {
    return reinterpret_cast<std::intptr_t>(handle_of(file));
}

bool file_is_same(const FileFacts& file, const char* path) {
    std::wstring wide;
    return system_path(path, &wide) && is_same_file(file, wide);
}

int file_remove(const char* path) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return RT_PATH_TOO_LONG;
    return DeleteFileW(wide.c_str()) ? 0 : last_error();
}

PathKind path_kind(const char* path) {
    std::wstring wide;
    const DWORD attributes = system_path(path, &wide) ? GetFileAttributesW(wide.c_str())
                                                      : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PATH_MISSING;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PATH_DIRECTORY : PATH_REGULAR;
}

bool file_holds_name(FileHandle file, const char* path) {
    std::wstring wide;
    return !system_path(path, &wide) || handle_holds_name(handle_of(file), wide);
}

bool path_holds_name(const char* path) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return true;
    HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return true;
    const bool holds = handle_holds_name(handle, wide);
    CloseHandle(handle);
    return holds;
}

// The access time is given too: a driver may drop a change that leaves it
// out (FAT and exFAT through FUSE, under Wine).
bool file_set_time(FileHandle file, FatTime time) {
    if (const int fault = injected_fault(CALL_SET_TIME))
        return fault == FAULT_NO_EFFECT;
    FILETIME local;
    FILETIME write;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return DosDateTimeToFileTime(time.date, time.time, &local) &&
           LocalFileTimeToFileTime(&local, &write) &&
           SetFileTime(handle_of(file), nullptr, &now, &write);
}

bool path_set_time(const char* path, FatTime time) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return false;
    HANDLE handle = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool set = file_set_time(file_of(handle), time);
    CloseHandle(handle);
    return set;
}

bool path_facts(const char* path, FileFacts* facts) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return false;
    HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = read_facts(handle, facts);
    CloseHandle(handle);
    return known;
}

bool path_stamp(const char* path, FileFacts* facts) {
    std::wstring wide;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!system_path(path, &wide) ||
        !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
        return false;
    *facts = FileFacts{};
    facts->length = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    facts->time_known = fat_from_file_time(data.ftLastWriteTime, &facts->time);
    if (!facts->time_known)
        facts->time = FatTime{0, 0};
    return true;
}

namespace {

// A link is not what a copy reads through it, nor a directory or device a
// file.
constexpr DWORD NOT_A_PLAIN_FILE = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                   FILE_ATTRIBUTE_DEVICE;

}  // namespace

FileStamp listed_stamp(const DirEntry& entry) {
    FileStamp stamp;
    if ((entry.attributes & NOT_A_PLAIN_FILE) != 0)
        return stamp;
    stamp.length = static_cast<std::int64_t>((static_cast<std::uint64_t>(entry.size_high) << 32) |
                                             entry.size);
    stamp.time = FatTime{entry.date, entry.time};
    return stamp;
}

// The listing has told all there is: a source it could not stamp is copied.
bool source_stamp(const char* /*path*/, const FileStamp& listed, FileStamp* stamp) {
    if (listed.length < 0 || listed.time.date == 0)
        return false;
    *stamp = listed;
    return true;
}

bool destination_stamp(const char* path, FileStamp* stamp) {
    std::wstring wide;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!system_path(path, &wide) ||
        !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & NOT_A_PLAIN_FILE) != 0 ||
        !fat_from_file_time(data.ftLastWriteTime, &stamp->time))
        return false;
    stamp->length = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return true;
}

bool path_listed_as_itself(const char* path) {
    const char* backslash = std::strrchr(path, '\\');
    const std::string directory = backslash != nullptr ? std::string(path, backslash + 1) : ".\\";
    const char* name = backslash != nullptr ? backslash + 1 : path;
    std::wstring every_name;
    if (!system_path((directory + "*").c_str(), &every_name))
        return false;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(every_name.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool listed = false;
    do {
        listed = utf8_of(found.cFileName, std::wcslen(found.cFileName)) == name;
    } while (!listed && FindNextFileW(find, &found));
    FindClose(find);
    return listed;
}

VolumeFacts volume_facts(const char* directory) {
    return volume_facts_probe(directory);
}

// --- paths -------------------------------------------------------------------

bool path_has_drive_prefix(const char* path) {
    const char letter = static_cast<char>(path[0] | 0x20);
    return letter >= 'a' && letter <= 'z' && path[1] == ':';
}

namespace {

bool is_path_separator(char ch) {
    return ch == '\\' || ch == '/';
}

// Past the separators from `at` on.
std::size_t after_separators(const char* path, std::size_t at) {
    while (is_path_separator(path[at]))
        ++at;
    return at;
}

// Past the name that starts at `at`.
std::size_t after_name(const char* path, std::size_t at) {
    while (path[at] != '\0' && !is_path_separator(path[at]))
        ++at;
    return at;
}

}  // namespace

std::size_t path_root_length(const char* path) {
    if (path_has_drive_prefix(path))
        return is_path_separator(path[2]) ? after_separators(path, 2) : 0;
    if (is_path_separator(path[0]) && is_path_separator(path[1]) && path[2] != '\0' &&
        !is_path_separator(path[2])) {
        // "\\server\share\": the share is the root.
        const std::size_t share = after_separators(path, after_name(path, 2));
        return after_separators(path, after_name(path, share));
    }
    return after_separators(path, 0);
}

namespace {

// What GetFullPathNameW makes of one typed name: a name a separator follows
// loses a final dot, the last name every trailing dot and blank. The name
// is asked about alone, below a root of its own, so that the rest of the
// path stays as typed. A name that would become a step to the current or
// the parent directory stays as it is.
bool name_as_system_reads_it(const std::string& name, bool followed, std::string* read) {
    const std::wstring root = L"C:\\";
    const std::wstring after = followed ? L"\\x" : L"";
    const std::wstring asked = root + utf16_from_utf8<wchar_t>(name.c_str()) + after;
    std::vector<wchar_t> full(asked.size() + 1);
    const DWORD length = GetFullPathNameW(asked.c_str(), static_cast<DWORD>(full.size()),
                                          full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return false;
    const std::wstring answer(full.data(), length);
    if (answer.size() < root.size() + after.size() || answer.compare(0, root.size(), root) != 0 ||
        answer.compare(answer.size() - after.size(), after.size(), after) != 0)
        return false;
    const std::wstring kept = answer.substr(root.size(),
                                            answer.size() - root.size() - after.size());
    if (kept == L"." || kept == L"..")
        return false;
    *read = utf8_of(kept.data(), kept.size());
    return true;
}

bool holds_wildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

// One typed name as the system reads it; "." and "..", and a pattern at the
// end, which the search reads by its own rule, stay as they are.
std::string typed_name_as_read(const std::string& name, bool followed, bool may_end_in_pattern) {
    if (name == "." || name == ".." || (may_end_in_pattern && !followed && holds_wildcard(name)))
        return name;
    std::string read;
    return name_as_system_reads_it(name, followed, &read) ? read : name;
}

}  // namespace

// Windows reads a typed path through GetFullPathNameW; the long form that
// every call here is given skips that reading, and a typed "OUTDOT." would
// make a directory of that very name. The root, a drive prefix and the
// separators stay as typed; a name that the system reads as nothing goes
// with the separator after it.
void typed_path_as_system_reads_it(char* path, bool may_end_in_pattern) {
    std::size_t at = path_root_length(path);
    if (at == 0 && path_has_drive_prefix(path))
        at = 2;
    std::string result(path, at);
    while (path[at] != '\0') {
        const std::size_t end = after_name(path, at);
        const std::size_t next = after_separators(path, end);
        const std::string read = typed_name_as_read(std::string(path + at, end - at),
                                                    path[end] != '\0', may_end_in_pattern);
        if (!read.empty())
            result.append(read).append(path + end, next - end);
        at = next;
    }
    // Names only lose characters here; anything else leaves the path as typed.
    if (result.size() <= std::strlen(path))
        std::memcpy(path, result.c_str(), result.size() + 1);
}

bool path_attributes(const char* path, std::uint32_t* attributes) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return false;
    const DWORD found = GetFileAttributesW(wide.c_str());
    if (found == INVALID_FILE_ATTRIBUTES)
        return false;
    *attributes = found;
    return true;
}

bool path_too_long(const char* path) {
    std::wstring wide;
    return !system_path(path, &wide);
}

// The attributes first: for a new copy nothing is there, and asking costs
// no open.
bool existing_identity(const char* path, std::uint64_t* volume, std::uint64_t* index) {
    std::wstring wide;
    return system_path(path, &wide) &&
           GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES &&
           path_identity(path, volume, index);
}

namespace {

// What one call of the listing with identities may fill.
constexpr DWORD IDENTITY_PIECE_BYTES = 64 * 1024;

// One piece of a directory's listing with the identity of each entry.
bool read_identities(HANDLE directory, FILE_INFO_BY_HANDLE_CLASS what,
                     std::vector<LONGLONG>* buffer, ListedIdentities* listed) {
    if (!GetFileInformationByHandleEx(directory, what, buffer->data(), IDENTITY_PIECE_BYTES))
        return false;
    const char* at = reinterpret_cast<const char*>(buffer->data());
    for (;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        if ((entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            listed->index_by_name.emplace(
                utf8_of(entry->FileName, entry->FileNameLength / sizeof(wchar_t)),
                static_cast<std::uint64_t>(entry->FileId.QuadPart));
        if (entry->NextEntryOffset == 0)
            return true;
        at += entry->NextEntryOffset;
    }
}

}  // namespace

// The file index of an entry's identity is its file ID in the listing.
bool listed_identities(const char* directory, ListedIdentities* listed) {
    std::wstring wide;
    if (!system_path(directory[0] == '\0' ? "." : directory, &wide))
        return false;
    HANDLE handle = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool read = GetFileInformationByHandle(handle, &info) != 0;
    listed->volume = read ? info.dwVolumeSerialNumber : 0;
    listed->index_by_name.clear();
    std::vector<LONGLONG> buffer(IDENTITY_PIECE_BYTES / sizeof(LONGLONG));
    FILE_INFO_BY_HANDLE_CLASS what = FileIdBothDirectoryRestartInfo;
    while (read && read_identities(handle, what, &buffer, listed))
        what = FileIdBothDirectoryInfo;
    const bool ended = read && GetLastError() == ERROR_NO_MORE_FILES;
    CloseHandle(handle);
    return ended;
}

bool path_identity(const char* path, std::uint64_t* volume, std::uint64_t* index) {
    std::wstring wide;
    BY_HANDLE_FILE_INFORMATION info;
    if (!system_path(path, &wide) || !path_identity(wide, &info))
        return false;
    *volume = info.dwVolumeSerialNumber;
    *index = file_index(info);
    return true;
}

bool path_set_attributes(const char* path, std::uint32_t attributes) {
    if (injected_fault(CALL_SET_ATTRIBUTES))
        return false;
    std::wstring wide;
    if (!system_path(path, &wide))
        return false;
    const DWORD settable = attributes & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
    return SetFileAttributesW(wide.c_str(), settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL) != 0;
}

int dir_create(const char* path) {
    if (const int fault = injected_fault(CALL_MKDIR))
        return fault;
    std::wstring wide;
    if (!system_path(path, &wide))
        return RT_PATH_TOO_LONG;
    return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : last_error(true);
}

// The path of the directory itself, links and junctions on the way
// resolved, in long form; `path` as it is when the system cannot say.
std::wstring resolved_directory(const std::wstring& path) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return path;
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), 0);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           0);
    }
    CloseHandle(handle);
    if (length == 0 || length >= buffer.size())
        return path;
    return std::wstring(buffer.data(), length);
}

// Up from `inner`'s own full path (a link or junction that leads to it
// resolved) one component at a time to its root, each directory on the way
// compared with `outer` by identity.
bool dir_lies_within(const char* inner, const char* outer) {
    std::wstring outer_path;
    std::wstring path;
    BY_HANDLE_FILE_INFORMATION outer_identity;
    if (!system_path(outer, &outer_path) || !path_identity(outer_path, &outer_identity) ||
        !system_path(inner, &path))
        return false;
    path = resolved_directory(path);
    const std::size_t root = root_length(path);
    for (;;) {
        BY_HANDLE_FILE_INFORMATION identity;
        if (path_identity(path, &identity) && same_identity(identity, outer_identity))
            return true;
        if (path.size() <= root)
            return false;
        if (path.back() == L'\\')
            path.pop_back();
        const std::size_t cut = path.rfind(L'\\');
        if (cut == std::wstring::npos || cut + 1 < root)
            return false;
        path.resize(std::max(cut, root));
    }
}

// --- directory search --------------------------------------------------------

bool search_first(const char* spec, std::uint32_t mask, DirSearch* search, DirEntry* entry,
                  int* error) {
    search->state = nullptr;
    int failure = injected_fault(CALL_SEARCH);
    if (failure != 0) {
        if (error != nullptr)
            *error = failure;
        return false;
    }
    SearchState* state = new SearchState{std::string(), {}, 0};
    if (!read_directory(spec, mask, state, &failure) || !deliver_next(state, entry)) {
        delete state;
        if (error != nullptr)
            *error = failure;
        return false;
    }
    search->state = state;
    return true;
}

bool search_next(DirSearch* search, DirEntry* entry) {
    SearchState* state = static_cast<SearchState*>(search->state);
    return state != nullptr && deliver_next(state, entry);
}

void search_close(DirSearch* search) {
    delete static_cast<SearchState*>(search->state);
    search->state = nullptr;
}
