// Win32 files: files opened
// for reading (also past the cache, for /V), read, written, flushed and
// closed, and what the system tells of a file by its handle or its path.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host-win32.h"
#include "platform/system_calls.h"

namespace host {

// A read-back FileHandle is the record's address with its lowest bit set:
// the system keeps the two low bits of its handles clear, and a record is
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

// Windows answers from the file's own records.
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

void fill_opened(HANDLE handle, FileFacts* opened) {
    if (opened != nullptr && !read_facts(handle, opened))
        *opened = FileFacts{};
}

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

// A source's facts: without its identity where the system gives only the
// length and the time.
bool read_source_facts(HANDLE handle, FileFacts* facts) {
    return read_facts(handle, facts) || read_length_and_time(handle, facts);
}

// Only disk files are sources: a device (CON, NUL) or a pipe could block the
// walk or never end, so it is refused before any read.
int open_disk_file(const std::wstring& path, DWORD flags, HANDLE* handle_out, FileFacts* facts) {
    // A file read may still be renamed or replaced meanwhile (FILE_SHARE_DELETE):
    // a copy that takes the name of another of its hard links must not be
    // refused for it being read.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, SHARE_READ_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    // Only opened to be read: the error said is the one found.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        (void)CloseHandle(handle);
        return RT_ACCESS;
    }
    if (facts != nullptr && !read_source_facts(handle, facts)) {
        const int error = last_error();
        (void)CloseHandle(handle);
        return error;
    }
    *handle_out = handle;
    return 0;
}

// --- reading back past the cache ----------------------------------------------

// An unbuffered handle reads whole sectors only, at whole-sector offsets,
// into memory aligned to a sector. The read serves pieces of any size from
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

// Whole blocks from the start, so every read begins on a sector. A read
// that ends inside a sector met the end of the file, and another could not
// begin on a sector: it is the last one made. A read short by whole sectors
// (a network volume may give less) is followed by more.
int read_back_read(ReadBack* back, void* buffer, std::uint32_t size, std::uint32_t* got) {
    char* to = static_cast<char*>(buffer);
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

bool is_same_file(const FileFacts& file, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION path_file;
    return path_identity(path, &path_file) &&
           has_identity(file, path_file.dwVolumeSerialNumber, file_index(path_file));
}

}  // namespace

// --- the table's entries ---------------------------------------------------------

// Past the cache, any failure of the unbuffered open falls back to the
// buffered one, which then says what is wrong with the file, if anything is.
int open_read(const char* path, bool past_cache, FileHandle* file, FileFacts* facts) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return ST_PATH_TOO_LONG;
    if (past_cache) {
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

int read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got) {
    *got = 0;
    if (ReadBack* back = read_back_of(file))
        return read_back_read(back, buffer, size, got);
    DWORD done = 0;
    if (!ReadFile(handle_of(file), buffer, size, &done, nullptr))
        return last_error();
    *got = done;
    return 0;
}

int write(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written) {
    *written = 0;
    return write_all(handle_of(file), buffer, size, written);
}

int flush(FileHandle file) {
    return FlushFileBuffers(handle_of(file)) ? 0 : last_error();
}

int close(FileHandle file) {
    if (ReadBack* back = read_back_of(file))
        return read_back_close(back);
    return CloseHandle(handle_of(file)) ? 0 : last_error();
}

}  // namespace host

using host::system_path;

// --- the platform's operations -------------------------------------------------

bool file_is_same(const FileFacts& file, const char* path) {
    std::wstring wide;
    return system_path(path, &wide) && host::is_same_file(file, wide);
}

// --- naming and removing (the table's own calls) ---------------------------------

// Win32 goes by whole paths: see VolumeFacts::directory.
int host::rename(const char* from, const char* to, unsigned how, DirectoryHandle /*directory*/) {
    std::wstring old_name;
    std::wstring new_name;
    if (!system_path(from, &old_name) || !system_path(to, &new_name))
        return ST_PATH_TOO_LONG;
    DWORD flags = (how & NAME_NO_REPLACE) != 0 ? 0 : MOVEFILE_REPLACE_EXISTING;
    if ((how & NAME_WRITE_THROUGH) != 0)
        flags |= MOVEFILE_WRITE_THROUGH;
    return MoveFileExW(old_name.c_str(), new_name.c_str(), flags) ? 0 : host::last_error(true);
}

int host::link(FileHandle file, const char* from, const char* to, DirectoryHandle /*directory*/) {
    std::wstring old_name;
    std::wstring new_name;
    if (file != NO_FILE)
        return RT_INVALID_DRIVE;
    if (!system_path(from, &old_name) || !system_path(to, &new_name))
        return ST_PATH_TOO_LONG;
    return CreateHardLinkW(new_name.c_str(), old_name.c_str(), nullptr) ? 0
                                                                        : host::last_error(true);
}

int host::unlink(const char* path, DirectoryHandle /*directory*/) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return ST_PATH_TOO_LONG;
    return DeleteFileW(wide.c_str()) ? 0 : host::last_error();
}

// A move made with NAME_WRITE_THROUGH is on the medium when it returns.
int host::flush_directory(const char* /*directory*/) {
    return 0;
}

// Windows reads ahead by itself and has no hint to give.
int host::advise(FileHandle /*file*/, FileAdvice /*advice*/) {
    return 0;
}

bool path_facts(const char* path, FileFacts* facts) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return false;
    HANDLE handle = host::open_for_attributes(wide);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = host::read_facts(handle, facts);
    // Opened for its attributes alone: nothing to lose at its close.
    (void)CloseHandle(handle);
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
    facts->time_known = host::fat_from_file_time(data.ftLastWriteTime, &facts->time);
    if (!facts->time_known)
        facts->time = FatTime{0, 0};
    return true;
}
