// Win32 paths and names: the long form every call is given, what stands at
// a path, the names the file system holds (short 8.3 names too), typed
// paths read as the system reads them, attributes, identities, directories
// made and the test of one directory lying within another.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "platform/host-win32.h"
#include "platform/paths.h"
#include "platform/wide.h"
#include "platform/wildcard.h"

namespace host {

std::string utf8_of(const wchar_t* wide, std::size_t length) {
    return utf8_from_utf16(wide, length);
}

namespace {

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

}  // namespace

bool system_path(const char* path, std::wstring* wide) {
    if (path[0] == '\0') {
        wide->clear();
        return true;
    }
    *wide = utf16_from_utf8<wchar_t>(long_path(path, full_path_of_start).c_str());
    return !too_long_for_win32(*wide);
}

// --- identities ------------------------------------------------------------------

HANDLE open_for_attributes(const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool path_identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* identity) {
    HANDLE handle = open_for_attributes(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(handle, identity) != 0;
    CloseHandle(handle);
    return known;
}

std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& identity) {
    return (static_cast<std::uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
}

bool has_identity(const FileFacts& file, std::uint64_t volume, std::uint64_t index) {
    if (file.identity_known)
        return file.volume == volume && file.index == index;
    BY_HANDLE_FILE_INFORMATION own;
    return GetFileInformationByHandle(handle_of(file.file), &own) &&
           own.dwVolumeSerialNumber == volume && file_index(own) == index;
}

// --- the table's entries ---------------------------------------------------------

bool set_attributes(const char* path, std::uint32_t attributes) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return false;
    const DWORD settable = attributes & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
    return SetFileAttributesW(wide.c_str(), settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL) != 0;
}

int make_directory(const char* path) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return ST_PATH_TOO_LONG;
    return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : last_error(true);
}

namespace {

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

// The path the system holds for an open file or directory, or "" when it
// cannot say.
std::wstring final_path_of(HANDLE handle, DWORD flags) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(),
                                             static_cast<DWORD>(buffer.size()), flags);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           flags);
    }
    if (length == 0 || length >= buffer.size())
        return std::wstring();
    return std::wstring(buffer.data(), length);
}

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
    const std::wstring own = final_path_of(handle, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    if (own.empty())
        return true;
    return CompareStringOrdinal(last_name(own), -1, asked, -1, TRUE) == CSTR_EQUAL;
}

// The path of the directory itself, links and junctions on the way
// resolved, in long form; `path` as it is when the system cannot say.
std::wstring resolved_directory(const std::wstring& path) {
    HANDLE handle = open_for_attributes(path);
    if (handle == INVALID_HANDLE_VALUE)
        return path;
    const std::wstring resolved = final_path_of(handle, 0);
    CloseHandle(handle);
    return resolved.empty() ? path : resolved;
}

}  // namespace

}  // namespace host

using host::system_path;
using host::utf8_of;

// --- what stands at a path, and its names -----------------------------------------

PathKind path_kind(const char* path) {
    std::wstring wide;
    const DWORD attributes = system_path(path, &wide) ? GetFileAttributesW(wide.c_str())
                                                      : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PATH_MISSING;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PATH_DIRECTORY : PATH_REGULAR;
}

bool path_holds_name(const char* path) {
    std::wstring wide;
    if (!system_path(path, &wide))
        return true;
    HANDLE handle = host::open_for_attributes(wide);
    if (handle == INVALID_HANDLE_VALUE)
        return true;
    const bool holds = host::handle_holds_name(handle, wide);
    CloseHandle(handle);
    return holds;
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

// --- the shape of a path -----------------------------------------------------------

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

// --- attributes --------------------------------------------------------------------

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

// --- identities ----------------------------------------------------------------------

bool path_identity(const char* path, std::uint64_t* volume, std::uint64_t* index) {
    std::wstring wide;
    BY_HANDLE_FILE_INFORMATION info;
    if (!system_path(path, &wide) || !host::path_identity(wide, &info))
        return false;
    *volume = info.dwVolumeSerialNumber;
    *index = host::file_index(info);
    return true;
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
    HANDLE handle = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY, host::SHARE_ALL, nullptr,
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

// Up from `inner`'s own full path (a link or junction that leads to it
// resolved) one component at a time to its root, each directory on the way
// compared with `outer` by identity.
bool dir_lies_within(const char* inner, const char* outer, DirsOutside* outside) {
    std::wstring outer_path;
    std::wstring path;
    BY_HANDLE_FILE_INFORMATION outer_identity;
    if (!system_path(outer, &outer_path) || !host::path_identity(outer_path, &outer_identity) ||
        !system_path(inner, &path))
        return false;
    path = host::resolved_directory(path);
    const std::size_t root = host::root_length(path);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> met;
    // The walk saw the whole way up: to the root, or to a directory known
    // to be outside.
    bool whole_way = false;
    for (;;) {
        BY_HANDLE_FILE_INFORMATION identity;
        const bool known = host::path_identity(path, &identity);
        if (known && host::same_identity(identity, outer_identity))
            return true;
        if (known) {
            const std::pair<std::uint64_t, std::uint64_t> id(identity.dwVolumeSerialNumber,
                                                             host::file_index(identity));
            if (outside != nullptr && outside->count(id) != 0) {
                whole_way = true;
                break;
            }
            met.push_back(id);
        }
        if (path.size() <= root) {
            whole_way = true;
            break;
        }
        if (path.back() == L'\\')
            path.pop_back();
        const std::size_t cut = path.rfind(L'\\');
        if (cut == std::wstring::npos || cut + 1 < root)
            break;
        path.resize(std::max(cut, root));
    }
    if (outside != nullptr && whole_way)
        outside->insert(met.begin(), met.end());
    return false;
}
