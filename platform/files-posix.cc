// Files on POSIX hosts: opened for reading (also past the cache, to read a
// copy back), read, written, flushed and closed through descriptors, and
// what a status tells of a file.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/host-posix.h"
#include "platform/posix_conventions.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace {

// Below this a file is read in one or two calls and the hint costs more
// than it gives.
constexpr off_t SEQUENTIAL_HINT_SIZE = off_t{1} << 20;

// One read, of at most `size` bytes; an interruption is no end, the read is
// made again.
int read_once(int fd, void* buffer, std::uint32_t size, std::uint32_t* got) {
    for (;;) {
        const ssize_t done = ::read(fd, buffer, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return last_error();
        *got = static_cast<std::uint32_t>(done);
        return 0;
    }
}

// A write that a stop interrupts (one into a fifo that nobody reads) is not
// made again: the chunk loop ends the copy as interrupted.
int write_all(int fd, const void* buffer, std::uint32_t size, std::uint32_t* written) {
    const char* from = static_cast<const char*>(buffer);
    while (*written < size) {
        const ssize_t done = ::write(fd, from + *written, size - *written);
        if (done < 0 && errno == EINTR && !stop_requested())
            continue;
        if (done < 0)
            return last_error();
        if (done == 0)
            return RT_OTHER;
        *written += static_cast<std::uint32_t>(done);
    }
    return 0;
}

}  // namespace

bool is_same_identity(const FileFacts& facts, const struct stat& status) {
    return facts.volume == static_cast<std::uint64_t>(status.st_dev) &&
           facts.index == static_cast<std::uint64_t>(status.st_ino);
}

void fill_facts(const struct stat& status, FileFacts* facts) {
    facts->length = static_cast<std::int64_t>(status.st_size);
    facts->time_known = fat_from_time(status.st_mtim.tv_sec, &facts->time);
    if (!facts->time_known)
        facts->time = FatTime{0, 0};
    facts->volume = static_cast<std::uint64_t>(status.st_dev);
    facts->index = static_cast<std::uint64_t>(status.st_ino);
    facts->permissions = static_cast<std::uint32_t>(status.st_mode & 07777);
    facts->identity_known = true;
    facts->file = NO_FILE;
}

// The facts of a file just opened, when asked for.
void fill_opened(int fd, FileFacts* opened) {
    struct stat status;
    if (opened == nullptr)
        return;
    if (fstat(fd, &status) == 0)
        fill_facts(status, opened);
    else
        *opened = FileFacts{};
}

// Only regular files are sources: a fifo, socket or device would block the
// walk or never end, so it is refused before any read. O_NONBLOCK, there for
// the open of such files, does nothing to a regular file's reads, so it
// stays. What fstat says gives the length and time of the copy.
//
// Past the cache: the cache keeps a file's pages by file, not by
// descriptor, so dropping them through a new descriptor makes its reads go
// to the device. Pages still dirty would only be queued for writing and
// stay, which is why a copy is flushed first.
int host::open_read(const char* path, bool past_cache, FileHandle* file, FileFacts* facts) {
    const int fd = open(host_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    struct stat status;
    int error = 0;
    if (fstat(fd, &status) != 0)
        error = last_error();
    else if (!S_ISREG(status.st_mode))
        error = RT_ACCESS;
    if (error != 0) {
        // Only opened to be read: the error said is the one above.
        (void)::close(fd);
        return error;
    }
    // Hints: refused, they cost only speed.
    if (status.st_size >= SEQUENTIAL_HINT_SIZE)
        (void)system_calls.advise(fd, ADVISE_SEQUENTIAL);
    if (facts != nullptr) {
        fill_facts(status, facts);
        facts->file = fd;
    }
    if (past_cache)
        (void)system_calls.advise(fd, ADVISE_DROP_CACHE);
    *file = fd;
    return 0;
}

int host::advise(FileHandle file, FileAdvice advice) {
    const int hint = advice == ADVISE_SEQUENTIAL ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_DONTNEED;
    // posix_fadvise answers its error rather than setting errno.
    const int error = posix_fadvise(descriptor(file), 0, 0, hint);
    return error == 0 ? 0 : rt_error_from_errno(error);
}

// Files opened for reading are regular files: a read gives all that was
// asked unless the end of the file comes first.
int host::read(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* got) {
    *got = 0;
    return read_once(descriptor(file), buffer, size, got);
}

int host::write(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written) {
    *written = 0;
    return write_all(descriptor(file), buffer, size, written);
}

// A file that cannot be synchronized (a pipe, a special file) has nothing
// held for a device, so that is no failure.
int host::flush(FileHandle file) {
    while (fsync(descriptor(file)) != 0) {
        if (errno == EINVAL)
            return 0;
        if (errno != EINTR)
            return last_error();
    }
    return 0;
}

// A failed close still releases the descriptor.
int host::close(FileHandle file) {
    return ::close(descriptor(file)) == 0 ? 0 : last_error();
}

// The path is looked at first: for a new copy it does not exist yet, and
// that one call settles it.
bool file_is_same(const FileFacts& file, const char* path) {
    struct stat path_status;
    return lstat(host_path(path).c_str(), &path_status) == 0 && is_same_identity(file, path_status);
}

// --- naming and removing (the table's own calls) ---------------------------------

HostName host_name_in(DirectoryHandle directory, const char* path) {
    if (directory == NO_DIRECTORY)
        return {AT_FDCWD, host_path(path)};
    const char* backslash = std::strrchr(path, '\\');
    return {static_cast<int>(directory), host_path(backslash != nullptr ? backslash + 1 : path)};
}

int host::rename(const char* from, const char* to, unsigned how, DirectoryHandle directory) {
    const HostName old_name = host_name_in(directory, from);
    const HostName new_name = host_name_in(directory, to);
    const int done = (how & NAME_NO_REPLACE) != 0
                         ? renameat2(old_name.directory, old_name.name.c_str(), new_name.directory,
                                     new_name.name.c_str(), RENAME_NOREPLACE)
                         : renameat(old_name.directory, old_name.name.c_str(), new_name.directory,
                                    new_name.name.c_str());
    return done == 0 ? 0 : last_error();
}

// An open file is given a name by its descriptor (allowed to the one who
// opened it since Linux 6.10), else through its link in /proc, which also
// gives the true error where the first way was refused.
int host::link(FileHandle file, const char* from, const char* to, DirectoryHandle directory) {
    const HostName new_name = host_name_in(directory, to);
    if (file == NO_FILE) {
        const HostName old_name = host_name_in(directory, from);
        return linkat(old_name.directory, old_name.name.c_str(), new_name.directory,
                      new_name.name.c_str(), 0) == 0
                   ? 0
                   : last_error();
    }
    if (linkat(descriptor(file), "", new_name.directory, new_name.name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return last_error();
    const std::string old_name = "/proc/self/fd/" + std::to_string(descriptor(file));
    return linkat(AT_FDCWD, old_name.c_str(), new_name.directory, new_name.name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0
               ? 0
               : last_error();
}

int host::unlink(const char* path, DirectoryHandle directory) {
    const HostName name = host_name_in(directory, path);
    return unlinkat(name.directory, name.name.c_str(), 0) == 0 ? 0 : last_error();
}

int host::flush_directory(const char* directory) {
    const int fd = open(directory[0] != '\0' ? host_path(directory).c_str() : ".",
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    // A file system that cannot synchronize a directory has nothing held.
    int error = 0;
    while (fsync(fd) != 0 && errno != EINVAL) {
        if (errno != EINTR) {
            error = last_error();
            break;
        }
    }
    // Read-only, it has nothing to lose at its close.
    (void)::close(fd);
    return error;
}

bool path_facts(const char* path, FileFacts* facts) {
    struct stat status;
    if (stat(host_path(path).c_str(), &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

bool path_stamp(const char* path, FileFacts* facts) {
    if (!path_facts(path, facts))
        return false;
    facts->volume = 0;
    facts->index = 0;
    facts->permissions = 0;
    return true;
}
