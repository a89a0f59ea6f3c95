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

// Where a name of the program's form lies for the *at calls: relative to
// the directory held open, by its last name alone, or else by its whole
// path, from the working directory.
struct Place {
    int directory;
    std::string name;
};

Place place_of(DirectoryHandle directory, const char* path) {
    if (directory == NO_DIRECTORY)
        return {AT_FDCWD, host_path(path)};
    const char* slash = std::strrchr(path, '\\');
    return {static_cast<int>(directory), host_path(slash != nullptr ? slash + 1 : path)};
}

// An unnamed file is given a name by its descriptor (allowed to the one who
// opened it since Linux 6.10), else through its link in /proc, which also
// gives the true error where the first way was refused.
bool link_unnamed(int fd, const Place& to) {
    if (linkat(fd, "", to.directory, to.name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    return linkat(AT_FDCWD, descriptor_link(fd).c_str(), to.directory, to.name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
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

// Draws temporary names beside `destination` until `take` (true when it
// made the name, false with errno set) makes one that was free; the name
// becomes the copy's.
template <typename Take>
int take_temporary_name(const char* destination, PendingFile* pending, Take take) {
    for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
        const std::string name = temporary_beside(destination, pending, attempt);
        if (take(place_of(pending->directory, name.c_str()))) {
            pending->temporary = name;
            return 0;
        }
        if (errno != EEXIST)
            return last_error();
    }
    return RT_EXISTS;
}

int create_temporary(const char* destination, mode_t mode, PendingFile* pending) {
    return take_temporary_name(destination, pending, [&](const Place& at) {
        const int fd = openat(at.directory, at.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            pending->file = fd;
        return fd >= 0;
    });
}

// An unnamed file that is to replace another takes a temporary name first:
// only a rename replaces in one step.
int link_temporary(PendingFile* pending, const char* destination) {
    const int fd = descriptor(pending->file);
    return take_temporary_name(destination, pending,
                               [&](const Place& at) { return link_unnamed(fd, at); });
}

// A new name for a named temporary, never over another file. Where the file
// system has no such rename, a link and an unlink do it; where it has no
// links either (exFAT, FAT through FUSE), a look just before the rename is
// the nearest there is.
int rename_no_replace(const Place& from, const Place& to) {
    if (renameat2(from.directory, from.name.c_str(), to.directory, to.name.c_str(),
                  RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return last_error();
    if (linkat(from.directory, from.name.c_str(), to.directory, to.name.c_str(), 0) == 0) {
        unlinkat(from.directory, from.name.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return last_error();
    struct stat status;
    if (fstatat(to.directory, to.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return RT_EXISTS;
    return renameat(from.directory, from.name.c_str(), to.directory, to.name.c_str()) == 0
               ? 0
               : last_error();
}

// The unnamed file linked under its final name, then closed. A close that
// fails takes the name away again: it was new.
int link_new_name(PendingFile* pending, const Place& final_name) {
    if (!link_unnamed(descriptor(pending->file), final_name))
        return last_error();
    const int error = system_calls.close(pending->file);
    pending->file = NO_FILE;
    if (error != 0) {
        pending->close_failed = true;
        unlinkat(final_name.directory, final_name.name.c_str(), 0);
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
    if (past_cache)
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    *file = fd;
    return 0;
}

int host::place_pending(PendingFile* pending, const char* destination, PlaceMode mode) {
    const std::string host = host_path(destination);
    const Place final_name = place_of(pending->directory, destination);
    const bool replace = mode != PLACE_NEW;
    if (pending->temporary.empty()) {
        if (!replace)
            return link_new_name(pending, final_name);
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
    // A rename that fails after /R cleared the file there leaves that file
    // as it was, its mode too.
    struct stat before;
    const bool cleared = mode == PLACE_REPLACE_CLEARED && lstat(host.c_str(), &before) == 0;
    if (mode == PLACE_REPLACE_CLEARED)
        system_calls.set_attributes(destination, 0);
    const Place from = place_of(pending->directory, pending->temporary.c_str());
    const int error = !replace ? rename_no_replace(from, final_name)
                      : renameat(from.directory, from.name.c_str(), final_name.directory,
                                 final_name.name.c_str()) == 0
                          ? 0
                          : last_error();
    if (error == 0)
        pending->temporary.clear();
    else if (cleared)
        chmod(host.c_str(), before.st_mode & 07777);
    return error;
}

void host::drop_pending(PendingFile* pending) {
    if (pending->file != NO_FILE) {
        ::close(descriptor(pending->file));
        pending->file = NO_FILE;
    }
    if (!pending->temporary.empty()) {
        const Place temporary = place_of(pending->directory, pending->temporary.c_str());
        unlinkat(temporary.directory, temporary.name.c_str(), 0);
        pending->temporary.clear();
    }
}

namespace {

// Root passes every access test: the owner's write bit says read-only.
bool kept_from_writing(const struct stat& status, const Place& at) {
    return (status.st_mode & S_IWUSR) == 0 ||
           faccessat(at.directory, at.name.c_str(), W_OK, AT_EACCESS) != 0;
}

}  // namespace

// A symbolic link is looked at, never followed. What is not a plain file
// is said as such (`regular` false), for the copy to judge.
int final_name_check(const char* destination, const FileFacts* model, bool force, FinalName* found,
                     DirectoryHandle directory) {
    *found = FinalName{};
    const Place at = place_of(directory, destination);
    struct stat status;
    if (fstatat(at.directory, at.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : last_error();
    found->exists = true;
    fill_facts(status, &found->facts);
    FinalNameLook look = {};
    look.link = S_ISLNK(status.st_mode);
    look.same_file = !look.link && model != nullptr && is_same_identity(*model, status);
    look.regular = !look.link && S_ISREG(status.st_mode);
    look.read_only = look.regular && !force && kept_from_writing(status, at);
    found->regular = look.regular && !look.same_file;
    return final_name_verdict(look, force);
}
