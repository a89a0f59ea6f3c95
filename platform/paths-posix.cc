// Paths on POSIX hosts: what stands at a path, its attributes as stat
// tells them (read-only from the owner's write bit, hidden from a leading
// dot), identities, directories made, and the names a directory lists.
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host-posix.h"
#include "platform/posix_conventions.h"
#include "platform/wildcard.h"

namespace {

PathKind host_kind(const char* host) {
    struct stat status;
    if (lstat(host, &status) != 0)
        return PATH_MISSING;
    if (S_ISREG(status.st_mode))
        return PATH_REGULAR;
    if (S_ISDIR(status.st_mode))
        return PATH_DIRECTORY;
    return S_ISLNK(status.st_mode) ? PATH_LINK : PATH_SPECIAL;
}

bool same_letters(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

// A file system with short names (the kernel's vfat) finds a file by its
// short name too, which it never lists: a name that may be one holds its
// own file when the directory lists it, in any case of its letters. A
// directory that cannot be read says nothing against it.
bool host_holds_name(const char* host) {
    const char* slash = std::strrchr(host, '/');
    const char* name = slash != nullptr ? slash + 1 : host;
    if (!may_be_short_name(name))
        return true;
    const std::string directory = slash == nullptr ? "."
                                  : slash == host  ? "/"
                                                   : std::string(host, slash);
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return true;
    bool listed = false;
    while (const dirent* found = readdir(listing)) {
        if (same_letters(found->d_name, name)) {
            listed = true;
            break;
        }
    }
    closedir(listing);
    return listed;
}

const char* last_component(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

// --- attributes --------------------------------------------------------------

bool is_dot_name(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool is_hidden_name(const char* name) {
    return name[0] == '.' && !is_dot_name(name);
}

std::uint32_t attributes_from_stat(const struct stat& status, const char* name) {
    std::uint32_t attributes;
    if (S_ISDIR(status.st_mode))
        attributes = ATTR_DIRECTORY;
    else if (S_ISREG(status.st_mode))
        attributes = ATTR_ARCHIVE;
    else
        attributes = ATTR_SYSTEM;
    if ((status.st_mode & S_IWUSR) == 0)
        attributes |= ATTR_READONLY;
    if (is_hidden_name(name))
        attributes |= ATTR_HIDDEN;
    return attributes;
}

// --- paths -------------------------------------------------------------------

PathKind path_kind(const char* path) {
    return host_kind(host_path(path).c_str());
}

// Only a name that may be a short one is looked at: the others hold their
// own file without a status call.
bool path_holds_name(const char* path) {
    const char* backslash = std::strrchr(path, '\\');
    if (!may_be_short_name(backslash != nullptr ? backslash + 1 : path))
        return true;
    const std::string host = host_path(path);
    return host_kind(host.c_str()) == PATH_MISSING || host_holds_name(host.c_str());
}

bool path_listed_as_itself(const char* path) {
    std::string directory;
    std::string name;
    split_spec(path, &directory, &name);
    // The name as the host spells it: a "/" of the program's form is a "\".
    const std::string host_name = host_path(name.c_str());
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return false;
    bool listed = false;
    while (const dirent* found = readdir(listing)) {
        if (host_name == found->d_name) {
            listed = true;
            break;
        }
    }
    closedir(listing);
    return listed;
}

// No drives here: "c:n.txt" is a name.
bool path_has_drive_prefix(const char*) {
    return false;
}

// The root is "/", however many times it is written.
std::size_t path_root_length(const char* path) {
    std::size_t length = 0;
    while (path[length] == '\\')
        ++length;
    return length;
}

void typed_path_as_system_reads_it(char*, bool) {}

bool path_attributes(const char* path, std::uint32_t* attributes) {
    const std::string host = host_path(path);
    struct stat status;
    if (stat(host.c_str(), &status) != 0)
        return false;
    *attributes = attributes_from_stat(status, last_component(host.c_str()));
    return true;
}

bool path_too_long(const char* path) {
    struct stat status;
    return stat(host_path(path).c_str(), &status) != 0 && errno == ENAMETOOLONG;
}

// One status call either way.
bool existing_identity(const char* path, std::uint64_t* volume, std::uint64_t* index) {
    return path_identity(path, volume, index);
}

bool listed_identities(const char* directory, ListedIdentities* listed) {
    DIR* listing = opendir(host_path(directory[0] == '\0' ? "." : directory).c_str());
    if (listing == nullptr)
        return false;
    struct stat status;
    if (fstat(dirfd(listing), &status) != 0) {
        closedir(listing);
        return false;
    }
    listed->volume = static_cast<std::uint64_t>(status.st_dev);
    listed->index_by_name.clear();
    while (const dirent* found = readdir(listing)) {
        if (found->d_type != DT_DIR)
            listed->index_by_name.emplace(from_host_path(found->d_name),
                                          static_cast<std::uint64_t>(found->d_ino));
    }
    closedir(listing);
    return true;
}

bool path_identity(const char* path, std::uint64_t* volume, std::uint64_t* index) {
    struct stat status;
    if (stat(host_path(path).c_str(), &status) != 0)
        return false;
    *volume = static_cast<std::uint64_t>(status.st_dev);
    *index = static_cast<std::uint64_t>(status.st_ino);
    return true;
}

// Only read-only has a POSIX form: the write bits. A symbolic link is left
// alone, and so is what it points to: a link put in the place of the file
// between the look and the change makes the change fail.
bool host::set_attributes(const char* path, std::uint32_t attributes) {
    const std::string host = host_path(path);
    struct stat status;
    if (lstat(host.c_str(), &status) != 0 || S_ISLNK(status.st_mode))
        return false;
    const mode_t permissions = status.st_mode & 07777;
    const mode_t wanted = (attributes & ATTR_READONLY) != 0
                              ? permissions & ~static_cast<mode_t>(0222)
                              : permissions | S_IWUSR;
    return wanted == permissions ||
           fchmodat(AT_FDCWD, host.c_str(), wanted, AT_SYMLINK_NOFOLLOW) == 0;
}

int host::make_directory(const char* path) {
    return mkdir(host_path(path).c_str(), 0777) == 0 ? 0 : last_error();
}

// Up from `inner` through the parents the file system itself gives (".."
// of each directory, not of its path), so that links and other names on the
// way change nothing. The root is its own parent.
namespace {

// The way up from `inner`, a directory at a time, to `outer`, to the root
// or to a directory known to be outside.
bool walk_up_lies_within(const char* inner, const char* outer, DirsOutside* outside) {
    struct stat outer_status;
    if (stat(host_path(outer).c_str(), &outer_status) != 0)
        return false;
    int fd = open(host_path(inner).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    bool looked = fd >= 0 && fstat(fd, &status) == 0;
    bool within = false;
    // The walk saw the whole way up: to the root, or to a directory known
    // to be outside.
    bool whole_way = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> met;
    while (looked) {
        if (status.st_dev == outer_status.st_dev && status.st_ino == outer_status.st_ino) {
            within = true;
            break;
        }
        const std::pair<std::uint64_t, std::uint64_t> identity(status.st_dev, status.st_ino);
        if (outside != nullptr && outside->count(identity) != 0) {
            whole_way = true;
            break;
        }
        met.push_back(identity);
        const int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat parent_status;
        looked = parent >= 0 && fstat(parent, &parent_status) == 0;
        ::close(fd);
        fd = parent;
        if (looked && parent_status.st_dev == status.st_dev &&
            parent_status.st_ino == status.st_ino) {
            whole_way = true;
            break;
        }
        status = parent_status;
    }
    if (fd >= 0)
        ::close(fd);
    if (outside != nullptr && !within && whole_way)
        outside->insert(met.begin(), met.end());
    return within;
}

}  // namespace

// Most directories asked about are new below one known to be outside: two
// status calls by path tell it (a link's `..` is its target's parent, as
// the walk up takes it), and the walk up is for the rest.
bool dir_lies_within(const char* inner, const char* outer, DirsOutside* outside) {
    if (outside == nullptr)
        return walk_up_lies_within(inner, outer, outside);
    const std::string host = host_path(inner);
    struct stat status;
    if (stat(host.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    const std::pair<std::uint64_t, std::uint64_t> identity(status.st_dev, status.st_ino);
    if (outside->count(identity) != 0)
        return false;
    struct stat outer_status;
    if (stat(host_path(outer).c_str(), &outer_status) != 0)
        return false;
    if (status.st_dev == outer_status.st_dev && status.st_ino == outer_status.st_ino)
        return true;
    struct stat parent_status;
    if (stat((host + "/..").c_str(), &parent_status) == 0 &&
        outside->count(std::make_pair(static_cast<std::uint64_t>(parent_status.st_dev),
                                      static_cast<std::uint64_t>(parent_status.st_ino))) != 0) {
        outside->insert(identity);
        return false;
    }
    return walk_up_lies_within(inner, outer, outside);
}
