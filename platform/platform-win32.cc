// The platform layer for Win32, on the Win32 API itself. Paths, names and
// console bytes pass through as the system gives them; errors read from
// GetLastError() become the C runtime's numbers by the runtime's own table.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console_device.h"
#include "platform/platform.h"
#include "platform/wildcard.h"

// Patterns such as *.TXT must reach the program as typed: the runtime's
// argument globbing stays off. The runtime fixes the name.
extern "C" {
int _dowildcard = 0;  // NOLINT(readability-identifier-naming)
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

HANDLE handle_of(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

FileHandle file_of(HANDLE handle) {
    return reinterpret_cast<FileHandle>(handle);
}

constexpr DWORD SHARE_READ_WRITE = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Destinations are written, and their identity is read.
constexpr DWORD WRITE_ACCESS = GENERIC_WRITE | FILE_READ_ATTRIBUTES;

// --- console ---------------------------------------------------------------

HANDLE console_handle = nullptr;
bool console_known = false;
bool console_interactive = false;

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
BOOL WINAPI record_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        InterlockedExchange(&stop_recorded, 1);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        InterlockedExchange(&stop_recorded, 1);
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

// --- files -------------------------------------------------------------------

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

// Opened as it is, for the guard to look at, then emptied.
int open_guarded_for_write(const char* path, const WriteOpen& how, HANDLE* handle_out) {
    HANDLE handle = CreateFileA(path, WRITE_ACCESS, SHARE_READ_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    FileFacts existing;
    int error = 0;
    if (!read_facts(handle, &existing))
        error = last_error();
    else if (!how.guard(existing, how.guard_context))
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
int open_existing_for_write(const char* path, const FileFacts* model, const WriteOpen& how,
                            HANDLE* handle_out) {
    if (model != nullptr && file_is_same(*model, path))
        return RT_SAME_FILE;
    const DWORD keep_out = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    if ((attributes & keep_out) != 0)
        return RT_ACCESS;
    if (how.guard != nullptr)
        return open_guarded_for_write(path, how, handle_out);
    HANDLE handle = CreateFileA(path, WRITE_ACCESS, SHARE_READ_WRITE, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    fill_opened(handle, how.opened);
    *handle_out = handle;
    return 0;
}

bool is_exists_error(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Fails, with the system's error, where any name is there already.
HANDLE create_new(const char* path) {
    if (before_create_hook != nullptr)
        before_create_hook(path);
    return CreateFileA(path, WRITE_ACCESS, SHARE_READ_WRITE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The system's identity of a file or directory: its volume and its index
// there, the same for every path and hard link that reaches it.
bool path_identity(const char* path, BY_HANDLE_FILE_INFORMATION* identity) {
    HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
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

// Length of the root of a full path: "C:\" or "\\server\share\".
std::size_t root_length(const std::string& full) {
    if (full.size() >= 3 && full[1] == ':' && full[2] == '\\')
        return 3;
    if (full.compare(0, 2, "\\\\") != 0)
        return 0;
    std::size_t at = full.find('\\', 2);
    if (at != std::string::npos)
        at = full.find('\\', at + 1);
    return at == std::string::npos ? full.size() : at + 1;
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
    char full[MAX_PATH + 1];
    char root[MAX_PATH + 1];
    char file_system[MAX_PATH + 1];
    const DWORD length = GetFullPathNameA(directory[0] == '\0' ? "." : directory, sizeof full, full,
                                          nullptr);
    if (length == 0 || length >= sizeof full || !GetVolumePathNameA(full, root, sizeof root) ||
        !GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, file_system,
                               sizeof file_system))
        return facts;
    facts.local = std::strcmp(file_system, "NTFS") == 0;
    if (std::strncmp(file_system, "FAT", 3) == 0)
        facts.max_file_size = FAT_MAX_FILE_SIZE;
    return facts;
}

// --- directory search --------------------------------------------------------

// What a search keeps of one entry; the names sit together in one string.
struct FoundEntry {
    std::uint32_t name_start;  // offset into SearchState::names
    std::uint32_t size;
    std::uint32_t attributes;
    FatTime time;
};

// One directory's passing entries, read at the start and delivered in order.
struct SearchState {
    std::string names;  // NUL-separated
    std::vector<FoundEntry> entries;
    std::size_t next;
};

void keep_entry(const WIN32_FIND_DATAA& found, SearchState* state) {
    FoundEntry entry;
    entry.name_start = static_cast<std::uint32_t>(state->names.size());
    entry.size = found.nFileSizeLow;
    entry.attributes = found.dwFileAttributes;
    if (!fat_from_file_time(found.ftLastWriteTime, &entry.time))
        entry.time = FatTime{0, 0};
    state->names.append(found.cFileName);
    state->names.push_back('\0');
    state->entries.push_back(entry);
}

// Nothing found, a directory that is not there, or the end of the list:
// the search simply holds nothing.
bool is_empty_search_error(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_NO_MORE_FILES;
}

// False when the search finds nothing or fails; the system's handle is
// closed before returning either way.
bool read_directory(const char* spec, std::uint32_t mask, SearchState* state, int* error) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(spec, &found);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        if (!is_empty_search_error(failure))
            *error = runtime_error_from_win32(failure, false);
        return false;
    }
    do {
        if (attributes_pass_mask(found.dwFileAttributes, mask))
            keep_entry(found, state);
    } while (FindNextFileA(find, &found));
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
// reserve, less the guard pages.
std::uint32_t measure_work_space() {
    const void* here = __builtin_frame_address(0);
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(here, &region, sizeof region) == 0)
        return 0;
    const std::uintptr_t position = reinterpret_cast<std::uintptr_t>(here);
    const std::uintptr_t floor = reinterpret_cast<std::uintptr_t>(region.AllocationBase) +
                                 STACK_GUARD_PAGES * page_size();
    return position > floor ? static_cast<std::uint32_t>(position - floor) : 0;
}

}  // namespace

std::uint32_t (*work_space_probe)() = measure_work_space;
VolumeFacts (*volume_facts_probe)(const char* directory) = look_up_volume;

// --- process ---------------------------------------------------------------

void platform_init() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // A drive without a medium is an error to report, not a dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::atexit(flush_at_exit);
    SetConsoleCtrlHandler(record_console_event, TRUE);
}

// Each argument as the runtime split it, quotes removed: the parser reads
// it with the Windows rules.
std::vector<ProgramArgument> program_arguments(int argc, char** argv) {
    std::vector<ProgramArgument> arguments;
    char own_file[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, own_file, sizeof own_file);
    const std::string program = length > 0 && length < sizeof own_file
                                    ? std::string(own_file, length)
                                    : std::string(argc > 0 ? argv[0] : "");
    arguments.push_back(ProgramArgument{ARG_WORDS, program, program});
    for (int i = 1; i < argc; ++i)
        arguments.push_back(ProgramArgument{ARG_WORDS, argv[i], argv[i]});
    return arguments;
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
    console_known = true;
    return console_interactive;
}

// A console that fails is not worth dying for: the write just ends.
void host_console_write(const char* bytes, std::size_t length) {
    while (length > 0) {
        DWORD done = 0;
        if (!WriteFile(console_handle, bytes, static_cast<DWORD>(length), &done, nullptr) ||
            done == 0)
            return;
        bytes += done;
        length -= done;
    }
}

// Every byte as it is: the texts are already in the console's code page.
void console_text(const char* dos_text) {
    console_bytes(dos_text);
}

void console_path(const char* path) {
    console_bytes(path);
}

// --- files -------------------------------------------------------------------

namespace {

// The identity, length and time of an open file, in one call.
bool read_facts(HANDLE handle, FileFacts* facts) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    facts->length = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts->time_known = fat_from_file_time(info.ftLastWriteTime, &facts->time);
    if (!facts->time_known)
        facts->time = FatTime{0, 0};
    facts->volume = info.dwVolumeSerialNumber;
    facts->index = file_index(info);
    facts->permissions = 0;
    return true;
}

}  // namespace

// Only disk files are sources: a device (CON, NUL) or a pipe could block the
// walk or never end, so it is refused before any read.
int file_open_read(const char* path, FileHandle* file, FileFacts* facts) {
    if (const int fault = injected_fault(CALL_OPEN_READ))
        return fault;
    HANDLE handle = CreateFileA(path, GENERIC_READ, SHARE_READ_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return RT_ACCESS;
    }
    if (facts != nullptr && !read_facts(handle, facts)) {
        const int error = last_error();
        CloseHandle(handle);
        return error;
    }
    if (facts != nullptr && injected_fault(CALL_GET_TIME) != 0) {
        facts->time_known = false;
        facts->time = FatTime{0, 0};
    }
    *file = file_of(handle);
    return 0;
}

int file_create_new(const char* path, const FileFacts* /*model*/, FileHandle* file,
                    FileFacts* opened) {
    if (const int fault = injected_fault(CALL_OPEN_WRITE))
        return fault;
    HANDLE handle = create_new(path);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error(true);
    fill_opened(handle, opened);
    *file = file_of(handle);
    return 0;
}

// A new file is the common case and the cheapest to make, so it is tried
// first: under Wine, CREATE_ALWAYS makes even a new file cost about twice as
// much to copy, as the file system writes it out again on close.
int file_open_write(const char* path, const FileFacts* model, FileHandle* file,
                    OverwriteGuard guard, void* guard_context, FileFacts* opened) {
    if (const int fault = injected_fault(CALL_OPEN_WRITE))
        return fault;
    HANDLE handle = create_new(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!is_exists_error(error))
            return runtime_error_from_win32(error, true);
        const WriteOpen how = {guard, guard_context, opened};
        if (const int refusal = open_existing_for_write(path, model, how, &handle))
            return refusal;
    } else {
        fill_opened(handle, opened);
    }
    *file = file_of(handle);
    return 0;
}

int file_read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got) {
    *got = 0;
    if (const int fault = injected_fault(CALL_READ))
        return fault;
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
bool file_copy_chunk(FileHandle, FileHandle, std::int64_t, void*, std::uint32_t, ChunkMoved*) {
    return false;
}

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

int file_close(FileHandle file) {
    // A failed close still releases the handle, so an injected one does too.
    const int fault = injected_fault(CALL_CLOSE);
    const int error = CloseHandle(handle_of(file)) ? 0 : last_error();
    return fault ? fault : error;
}

// The system's identity of a file: its volume and its index there, the
// same for every path and hard link that reaches it.
bool file_is_same(const FileFacts& file, const char* path) {
    BY_HANDLE_FILE_INFORMATION path_file;
    return path_identity(path, &path_file) && file.volume == path_file.dwVolumeSerialNumber &&
           file.index == file_index(path_file);
}

int file_remove(const char* path) {
    return DeleteFileA(path) ? 0 : last_error();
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

bool path_facts(const char* path, FileFacts* facts) {
    HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = read_facts(handle, facts);
    CloseHandle(handle);
    return known;
}

bool path_stamp(const char* path, FileFacts* facts) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return false;
    *facts = FileFacts{};
    facts->length = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    facts->time_known = fat_from_file_time(data.ftLastWriteTime, &facts->time);
    if (!facts->time_known)
        facts->time = FatTime{0, 0};
    return true;
}

bool path_listed_as_itself(const char* path) {
    const char* backslash = std::strrchr(path, '\\');
    const std::string directory = backslash != nullptr ? std::string(path, backslash + 1) : "";
    const char* name = backslash != nullptr ? backslash + 1 : path;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((directory + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool listed = false;
    do {
        listed = std::strcmp(found.cFileName, name) == 0;
    } while (!listed && FindNextFileA(find, &found));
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

bool path_attributes(const char* path, std::uint32_t* attributes) {
    const DWORD found = GetFileAttributesA(path);
    if (found == INVALID_FILE_ATTRIBUTES)
        return false;
    *attributes = found;
    return true;
}

bool path_set_attributes(const char* path, std::uint32_t attributes) {
    if (injected_fault(CALL_SET_ATTRIBUTES))
        return false;
    const DWORD settable = attributes & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
    return SetFileAttributesA(path, settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL) != 0;
}

int dir_create(const char* path) {
    if (const int fault = injected_fault(CALL_MKDIR))
        return fault;
    return CreateDirectoryA(path, nullptr) ? 0 : last_error(true);
}

// Up from `inner`'s full path one component at a time to its root, each
// directory on the way compared with `outer` by identity.
bool dir_lies_within(const char* inner, const char* outer) {
    BY_HANDLE_FILE_INFORMATION outer_identity;
    if (!path_identity(outer, &outer_identity))
        return false;
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(inner, sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full)
        return false;
    std::string path(full, length);
    const std::size_t root = root_length(path);
    for (;;) {
        BY_HANDLE_FILE_INFORMATION identity;
        if (path_identity(path.c_str(), &identity) && same_identity(identity, outer_identity))
            return true;
        if (path.size() <= root)
            return false;
        if (path.back() == '\\')
            path.pop_back();
        const std::size_t cut = path.rfind('\\');
        if (cut == std::string::npos || cut + 1 < root)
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

// --- working space -------------------------------------------------------------

std::uint32_t work_space_free() {
    return work_space_probe();
}
