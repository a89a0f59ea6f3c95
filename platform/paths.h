// Paths and names: what stands at a path, its attributes and identity,
// directories made, and the names the file system holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/dir_entry.h"
#include "platform/errors.h"

// What stands at a path, a symbolic link in its last component not
// followed. Win32 follows links (a link reads as what it leads to) and its
// long paths never reach a device: it has no PATH_LINK nor PATH_SPECIAL.
enum PathKind { PATH_MISSING, PATH_REGULAR, PATH_DIRECTORY, PATH_LINK, PATH_SPECIAL };
PathKind path_kind(const char* path);

// True when a destination is a device, a fifo or a socket (the system
// files of POSIX): neither a regular file nor a directory nor a link.
// Opened for writing, it would take the copy into the device or block on
// the fifo: no copy is ever written into one.
inline bool path_is_special(const char* path) {
    return path_kind(path) == PATH_SPECIAL;
}

// True when the name `path` asks for is the name of what stands there, in
// any case of its letters, or nothing stands there; false when the system
// took the name for another file's short (8.3) name. Only a name that may
// be a short one (may_be_short_name) is looked at: Win32 asks the system
// for the file's own name, POSIX reads the directory.
bool path_holds_name(const char* path);

// True when the directory lists an entry of exactly this name, byte for
// byte; false when the name reaches a file only through the file system's
// own name rules (another case, another normalisation), or reaches none.
// Reads the whole directory.
bool path_listed_as_itself(const char* path);

// True when `path` begins with a drive letter and a colon ("C:"), which only
// Win32 has; on POSIX "c:n.txt" is a name like any other.
bool path_has_drive_prefix(const char* path);

// How long the root at the start of a path is, its separators included:
// "\" (POSIX "/"), and on Win32 "X:\" and "\\server\share\" too; 0 for a
// relative path ("X:" alone is relative to the drive's current directory).
std::size_t path_root_length(const char* path);

// A path typed on the command line as the system reads a typed path, in
// place. On Win32 each name loses the trailing dots and blanks that
// GetFullPathNameW drops, since the long form the program gives every call
// would keep them and make a name that cmd and Explorer cannot reach; when
// `may_end_in_pattern` is set, a last name holding a wildcard stays as it is,
// for the search's own rule. POSIX: unchanged, every byte is a name's.
void typed_path_as_system_reads_it(char* path, bool may_end_in_pattern);

// False when the attributes cannot be read (the path does not exist).
[[nodiscard]] bool path_attributes(const char* path, std::uint32_t* attributes);
// True when the host cannot take the path at all: a name in it, or the
// whole, is longer than the host allows (ST_PATH_TOO_LONG).
bool path_too_long(const char* path);
// Sets read-only, hidden, system and archive as far as the host has them;
// on POSIX clearing read-only gives the owner back the write bit.
[[nodiscard]] bool path_set_attributes(const char* path, std::uint32_t attributes);
// Creates one directory level; its parent must exist.
[[nodiscard]] int dir_create(const char* path);
// Writes the directory's names out to the device, for /V: a name taken is
// then on the medium too. Win32 has nothing to do here, each move of /V
// being written through.
[[nodiscard]] int dir_flush(const char* path);
// Directories known not to lie within one `outer` directory, by identity
// (volume, index): a run that asks about many directories below one
// another keeps them, so that each walk up stops at the first it meets.
typedef std::set<std::pair<std::uint64_t, std::uint64_t>> DirsOutside;

// True when the directory `inner` is the directory `outer` or lies somewhere
// below it, by identity (device and inode, volume and file index), whatever
// the paths that reach them. False when either cannot be looked at. Given
// `outside` (for this `outer`), the walk up ends at a directory it holds,
// and every directory the walk met is added to it when `inner` is outside.
bool dir_lies_within(const char* inner, const char* outer, DirsOutside* outside = nullptr);

// The file system's identity of what `path` names (a directory too):
// device and inode on POSIX, volume serial and file index on Win32. False
// when it cannot be read.
[[nodiscard]] bool path_identity(const char* path, std::uint64_t* volume, std::uint64_t* index);

// The identity of what `path` names when something is there; false, at
// the cost of one quick look, when nothing is.
[[nodiscard]] bool existing_identity(const char* path, std::uint64_t* volume, std::uint64_t* index);

// The identities of the files a directory lists, read from the listing
// itself, with no status call a file: device and inode on POSIX, volume
// serial and file ID on Win32; a link stands for itself (nothing is written
// through one). False when the directory cannot be listed so.
struct ListedIdentities {
    std::uint64_t volume;
    std::unordered_map<std::string, std::uint64_t> index_by_name;  // names in program form
};
[[nodiscard]] bool listed_identities(const char* directory, ListedIdentities* listed);

// True when the path's attributes can be read and include the directory bit.
inline bool is_directory(const char* path) {
    std::uint32_t attributes;
    return path_attributes(path, &attributes) && (attributes & ATTR_DIRECTORY) != 0;
}
