// Win32 copies written aside: a hidden file of a temporary "~MV" name
// beside the copy's final name, made exclusively, read back for /V, and
// moved to the final name once complete; and the look at what stands at
// that name before it is taken.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/host-win32.h"
#include "platform/paths.h"
#include "platform/pending_file.h"
#include "platform/system_calls.h"
#include "platform/temporary_name.h"

namespace host {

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
    // A copy left hidden is still the whole copy: the move goes on.
    (void)SetFileAttributesW(path.c_str(), usual != 0 ? usual : FILE_ATTRIBUTE_NORMAL);
}

// The copy is closed through the table, as every close is; a failure is a
// failure to write it.
int close_complete_copy(PendingFile* pending) {
    if (pending->file == NO_FILE)
        return 0;
    const int error = system_calls.close(pending->file);
    pending->file = NO_FILE;
    if (error != 0)
        pending->close_failed = true;
    return error;
}

// Under Wine one call that sets read-only together with hidden or system
// sets read-only alone: the others are given back first, while the file
// may still be written.
void restore_attributes(const std::wstring& path, DWORD attributes) {
    const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    // Nothing more can be done where they do not take: the failed move is
    // what is said.
    if (writable != attributes)
        (void)SetFileAttributesW(path.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL);
    (void)SetFileAttributesW(path.c_str(), attributes);
}

// The file at `path`, open to have its attributes set, when it has other
// names than this one; INVALID_HANDLE_VALUE otherwise. Every sharing is
// allowed, so that it never stands in the way of the move.
HANDLE open_if_linked(const std::wstring& path) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) && information.nNumberOfLinks > 1)
        return handle;
    // Opened to be looked at: nothing to lose at its close.
    (void)CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
}

// Gives the file held open its `attributes` back, unless 0, and closes it.
void close_linked(HANDLE handle, DWORD attributes) {
    if (handle == INVALID_HANDLE_VALUE)
        return;
    if (attributes != 0) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = attributes;
        // Times of 0 stay as they are. Refused, its other names keep the
        // cleared attributes: nothing more can be done from here.
        (void)SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
    }
    // Held for its attributes alone: nothing to lose at its close.
    (void)CloseHandle(handle);
}

// The move itself. Windows refuses to move a file over a read-only one
// (and some file systems over a hidden or system one): with /R those
// attributes are cleared only once a move was refused for them (access
// denied, not a file open elsewhere, which clearing would not help), and a
// move still refused gives every attribute back. The file replaced is
// never touched otherwise: it may be another hard link of a file kept
// elsewhere; one with other names gets its attributes back once the move
// succeeded.
int move_into_place(const PendingFile& pending, const std::wstring& to, const char* destination,
                    PlaceMode mode) {
    const unsigned how = (mode == PLACE_NEW ? NAME_NO_REPLACE : NAME_REPLACE) |
                         (pending.write_through ? NAME_WRITE_THROUGH : 0);
    const char* from = pending.temporary.c_str();
    int error = system_calls.rename(from, destination, how, NO_DIRECTORY);
    // The system's own error, which the runtime's number (RT_ACCESS for a
    // sharing violation too) does not tell apart.
    if (error != RT_ACCESS || mode != PLACE_REPLACE_CLEARED ||
        GetLastError() != ERROR_ACCESS_DENIED)
        return error;
    const DWORD keep_out = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const DWORD before = GetFileAttributesW(to.c_str());
    if (before == INVALID_FILE_ATTRIBUTES || (before & keep_out) == 0)
        return error;
    // A file with other names (hard links) keeps its attributes there: it is
    // held open, and given them back through that handle once the move took
    // this name from it.
    HANDLE other_names = open_if_linked(to);
    const DWORD cleared = before & ~keep_out;
    if (!SetFileAttributesW(to.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL)) {
        close_linked(other_names, 0);
        return error;
    }
    error = system_calls.rename(from, destination, how, NO_DIRECTORY);
    if (error != 0)
        restore_attributes(to, before);
    close_linked(other_names, error == 0 ? before : 0);
    return error;
}

}  // namespace

int create_pending(const char* destination, const FileFacts* /*model*/, PendingFile* pending,
                   FileFacts* opened) {
    std::wstring wide;
    if (!system_path(destination, &wide))
        return ST_PATH_TOO_LONG;
    for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
        const std::string name = temporary_beside(destination, pending, attempt);
        std::wstring temporary;
        if (!system_path(name.c_str(), &temporary))
            return ST_PATH_TOO_LONG;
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

// By its temporary name, with the host's own open.
int open_pending(const PendingFile& pending, bool past_cache, FileHandle* file) {
    return open_read(pending.temporary.c_str(), past_cache, file, nullptr);
}

// The copy is closed before it is moved: a file open for writing cannot be
// renamed.
int place_pending(PendingFile* pending, const char* destination, PlaceMode mode) {
    if (const int error = close_complete_copy(pending))
        return error;
    std::wstring from;
    std::wstring to;
    if (!system_path(pending->temporary.c_str(), &from) || !system_path(destination, &to))
        return ST_PATH_TOO_LONG;
    unhide(from);
    if (const int error = move_into_place(*pending, to, destination, mode))
        return error;
    pending->temporary.clear();
    return 0;
}

void drop_pending(PendingFile* pending) {
    if (pending->file != NO_FILE) {
        // The copy is dropped: what its close says no longer matters.
        (void)CloseHandle(handle_of(pending->file));
        pending->file = NO_FILE;
    }
    // One that cannot be removed stays, hidden, as after a crash: never a
    // finished copy, and a later run neither reads nor removes it.
    if (!pending->temporary.empty())
        (void)system_calls.unlink(pending->temporary.c_str(), NO_DIRECTORY);
    pending->temporary.clear();
}

}  // namespace host

namespace {

// Windows refuses to replace a read-only file, and a hidden or system one
// is the system's or the user's to keep. Wine goes on reporting a dot-file
// as hidden whatever is set, so with /R (which clears them just before the
// move) those bits do not count.
bool kept_out_by_attributes(DWORD attributes) {
    const DWORD keep_out = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return (attributes & keep_out) != 0;
}

}  // namespace

// A link or junction is a reparse point: left alone, as on POSIX.
int final_name_check(const char* destination, const FileFacts* model, bool force, FinalName* found,
                     DirectoryHandle) {
    *found = FinalName{};
    std::wstring wide;
    if (!host::system_path(destination, &wide))
        return ST_PATH_TOO_LONG;
    // A name that cannot be looked at (one the drive refuses, a directory
    // missing) holds nothing: making the copy, or naming it, says why.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 0;
    found->exists = true;
    FinalNameLook look = {};
    look.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    look.read_only = kept_out_by_attributes(attributes);
    // One look gives the identity and the facts. A file that cannot be
    // opened to be looked at is still a file: its facts stay unknown.
    FileFacts facts;
    const bool known = !look.link && path_facts(destination, &facts);
    look.same_file = model != nullptr && known &&
                     host::has_identity(*model, facts.volume, facts.index);
    look.regular = !look.link && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (look.regular && !look.same_file) {
        found->regular = true;
        if (known)
            found->facts = facts;
    }
    return final_name_verdict(look, force);
}
