// Copies written aside on POSIX hosts: an unnamed file (O_TMPFILE) where
// the file system has them, else a hidden temporary name beside the final
// one; named in one step once complete; and the look at the final name
// before it is taken.
#include "platform/pending_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/errors.h"
#include "platform/host-posix.h"
#include "platform/posix_conventions.h"
#include "platform/system_calls.h"
#include "platform/temporary_name.h"

namespace {

// The new file's permission bits: the model's, and always writable by its
// owner so that the next run can replace it.
mode_t new_file_mode(const FileFacts* model) {
    if (model == nullptr)
        return 0666;
    return static_cast<mode_t>(model->permissions & 0777) | S_IWUSR;
}

// A leading dot hides a name from a listing.
constexpr TemporaryNameForm TEMPORARY_FORM = {".~mv", 6, "abcdefghijklmnopqrstuvwxyz0123456789"};

// A hidden name beside `destination`, in the program's form: the process,
// the moment and the copy's own record make each try's draw.
std::string temporary_beside(const char* destination, const void* record, int attempt) {
    const char* slash = std::strrchr(destination, '\\');
    timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t moment = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
                                 static_cast<std::uint64_t>(now.tv_nsec);
    return temporary_name(
        slash != nullptr ? std::string(destination, slash + 1) : std::string(), TEMPORARY_FORM,
        temporary_seed(moment, static_cast<std::uint64_t>(getpid()), record, attempt));
}

// The directory that holds `destination`, in the host's form.
std::string host_directory_of(const char* destination) {
    const char* slash = std::strrchr(destination, '\\');
    if (slash == nullptr)
        return ".";
    if (slash == destination)
        return "/";
    return host_path(std::string(destination, slash).c_str());
}

std::string descriptor_link(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file can only be given a name through /proc: without it, every
// copy takes a temporary name from the start.
bool unnamed_files_can_be_named() {
    static const bool has_proc = access("/proc/self/fd", X_OK) == 0;
    return has_proc;
}

// The file systems that have no unnamed files answer one of these.
bool unnamed_files_refused(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Draws temporary names beside `destination` until `take` (0 when it made
// the name, RT_EXISTS when the name was taken, else its error) makes one
// that was free; the name becomes the copy's.
template <typename Take>
int take_temporary_name(const char* destination, PendingFile* pending, Take take) {
    for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
        const std::string name = temporary_beside(destination, pending, attempt);
        const int error = take(name);
        if (error == 0) {
            pending->temporary = name;
            return 0;
        }
        if (error != RT_EXISTS)
            return error;
    }
    return RT_EXISTS;
}

int create_temporary(const char* destination, mode_t mode, PendingFile* pending) {
    return take_temporary_name(destination, pending, [&](const std::string& name) {
        const HostName at = host_name_in(pending->directory, name.c_str());
        const int fd = openat(at.directory, at.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0)
            return last_error();
        pending->file = fd;
        return 0;
    });
}

// An unnamed file that is to replace another takes a temporary name first:
// only a rename replaces in one step.
int link_temporary(PendingFile* pending, const char* destination) {
    return take_temporary_name(destination, pending, [&](const std::string& name) {
        return system_calls.link(pending->file, nullptr, name.c_str(), pending->directory);
    });
}

// A copy linked to its final name drops its temporary one. Where that
// cannot be done the new name is taken away again and the failure said;
// if even that fails, the copy is whole under its name and the temporary
// stays, as after a crash.
int drop_second_name(const char* temporary, const char* destination, DirectoryHandle directory) {
    const int error = system_calls.unlink(temporary, directory);
    if (error == 0 || system_calls.unlink(destination, directory) != 0)
        return 0;
    return error;
}

// A new name for a named temporary, never over another file. Where the file
// system has no such rename, a link and an unlink do it; where it has no
// links either (exFAT, FAT through FUSE), a look just before the rename is
// the nearest there is.
int rename_no_replace(const char* from, const char* to, DirectoryHandle directory) {
    int error = system_calls.rename(from, to, NAME_NO_REPLACE, directory);
    // RT_OTHER and RT_INVALID_DRIVE: the flag refused (EINVAL, ENOSYS,
    // EOPNOTSUPP).
    if (error != RT_OTHER && error != RT_INVALID_DRIVE)
        return error;
    error = system_calls.link(NO_FILE, from, to, directory);
    if (error == 0)
        return drop_second_name(from, to, directory);
    // RT_ACCESS, RT_INVALID_DRIVE and RT_OTHER: no links here (EPERM,
    // EOPNOTSUPP, ENOSYS).
    if (error != RT_ACCESS && error != RT_INVALID_DRIVE && error != RT_OTHER)
        return error;
    struct stat status;
    const HostName at = host_name_in(directory, to);
    if (fstatat(at.directory, at.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return RT_EXISTS;
    return system_calls.rename(from, to, NAME_REPLACE, directory);
}

// The unnamed file linked under its final name, then closed. A close that
// fails takes the name away again: it was new.
int link_new_name(PendingFile* pending, const char* destination) {
    if (const int error = system_calls.link(pending->file, nullptr, destination,
                                            pending->directory))
        return error;
    const int error = system_calls.close(pending->file);
    pending->file = NO_FILE;
    if (error != 0) {
        pending->close_failed = true;
        // If even that fails, the name stays: the failure is said all the
        // same, and the copy is known to be bad.
        (void)system_calls.unlink(destination, pending->directory);
    }
    return error;
}

}  // namespace

int host::create_pending(const char* destination, const FileFacts* model, PendingFile* pending,
                         FileFacts* opened) {
    const mode_t mode = new_file_mode(model);
    if (unnamed_files_can_be_named()) {
        const int fd = pending->directory != NO_DIRECTORY
                           ? openat(static_cast<int>(pending->directory), ".",
                                    O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)
                           : open(host_directory_of(destination).c_str(),
                                  O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0)
            pending->file = fd;
        else if (!unnamed_files_refused(errno))
            return last_error();
    }
    if (pending->file == NO_FILE) {
        if (const int error = create_temporary(destination, mode, pending))
            return error;
    }
    fill_opened(descriptor(pending->file), opened);
    return 0;
}

// An unnamed copy is opened anew through its descriptor's link, so that
// dropping the cached pages makes its reads go to the device, as for a
// named file (host::open_read).
int host::open_pending(const PendingFile& pending, bool past_cache, FileHandle* file) {
    if (!pending.temporary.empty())
        return host::open_read(pending.temporary.c_str(), past_cache, file, nullptr);
    const int fd = open(descriptor_link(descriptor(pending.file)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    // A hint: refused, the compare reads what the cache holds.
    if (past_cache)
        (void)system_calls.advise(fd, ADVISE_DROP_CACHE);
    *file = fd;
    return 0;
}

// A rename needs no more than the directory's permission: the file it
// replaces is never touched, not even with /R, since it may be the source
// itself, another hard link, a snapshot's file.
int host::place_pending(PendingFile* pending, const char* destination, PlaceMode mode) {
    const bool replace = mode != PLACE_NEW;
    if (pending->temporary.empty()) {
        if (!replace)
            return link_new_name(pending, destination);
        if (const int error = link_temporary(pending, destination))
            return error;
    }
    if (pending->file != NO_FILE) {
        const int error = system_calls.close(pending->file);
        pending->file = NO_FILE;
        if (error != 0) {
            pending->close_failed = true;
            return error;
        }
    }
    const char* from = pending->temporary.c_str();
    const int error = replace
                          ? system_calls.rename(from, destination, NAME_REPLACE, pending->directory)
                          : rename_no_replace(from, destination, pending->directory);
    if (error == 0)
        pending->temporary.clear();
    return error;
}

void host::drop_pending(PendingFile* pending) {
    if (pending->file != NO_FILE) {
        // The copy is dropped: what its close says no longer matters.
        (void)::close(descriptor(pending->file));
        pending->file = NO_FILE;
    }
    if (!pending->temporary.empty()) {
        // One that cannot be removed stays, hidden, as after a crash: never
        // a finished copy, and a later run neither reads nor removes it.
        (void)system_calls.unlink(pending->temporary.c_str(), pending->directory);
        pending->temporary.clear();
    }
}

namespace {

// Root passes every access test: the owner's write bit says read-only. A
// file on a medium mounted read-only is no read-only file: RT_READ_ONLY_FS,
// as a new file there gets.
int kept_from_writing(const struct stat& status, const HostName& at, bool* read_only) {
    *read_only = (status.st_mode & S_IWUSR) == 0;
    if (*read_only || faccessat(at.directory, at.name.c_str(), W_OK, AT_EACCESS) == 0)
        return 0;
    if (errno == EROFS)
        return RT_READ_ONLY_FS;
    *read_only = true;
    return 0;
}

}  // namespace

// A symbolic link is looked at, never followed. What is not a plain file
// is said as such (`regular` false), for the copy to judge.
int final_name_check(const char* destination, const FileFacts* model, bool force, FinalName* found,
                     DirectoryHandle directory) {
    *found = FinalName{};
    const HostName at = host_name_in(directory, destination);
    struct stat status;
    if (fstatat(at.directory, at.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : last_error();
    found->exists = true;
    fill_facts(status, &found->facts);
    FinalNameLook look = {};
    look.link = S_ISLNK(status.st_mode);
    look.same_file = !look.link && model != nullptr && is_same_identity(*model, status);
    look.regular = !look.link && S_ISREG(status.st_mode);
    found->regular = look.regular && !look.same_file;
    if (look.regular && !force) {
        if (const int error = kept_from_writing(status, at, &look.read_only))
            return look.same_file ? ST_SAME_FILE : error;
    }
    return final_name_verdict(look, force);
}
