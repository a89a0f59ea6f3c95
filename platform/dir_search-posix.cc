// Searching a directory on POSIX hosts: the names that match a pattern,
// read at once and delivered sorted, each with the type the listing gave
// (the search_first entry of the table of system calls).
#include "platform/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host-posix.h"
#include "platform/posix_conventions.h"
#include "platform/system_calls.h"
#include "platform/wildcard.h"

void split_spec(const char* spec, std::string* directory, std::string* pattern) {
    const char* backslash = std::strrchr(spec, '\\');
    if (backslash == nullptr) {
        *directory = ".";
        *pattern = spec;
        return;
    }
    *pattern = backslash + 1;
    const std::string program_directory(spec, static_cast<std::size_t>(backslash - spec));
    *directory = program_directory.empty() ? "/" : host_path(program_directory.c_str());
}

namespace {

// One directory's matching names, sorted, delivered one by one, each with
// the type the listing gave it. An entry whose type the listing does not
// tell is looked at (stat) only as it is delivered.
struct SearchState {
    DIR* directory;
    std::uint32_t mask;
    std::string names;                // NUL-separated, each after its d_type byte
    std::vector<std::size_t> starts;  // offsets of the names, in delivery order
    std::size_t next;
};

// The pattern is in the program's form, so a name holding "\" is matched
// as the program sees it; names are kept as the host spells them.
bool name_matches(const std::string& pattern, const char* name) {
    if (std::strchr(name, '\\') == nullptr)
        return wildcard_match(pattern.c_str(), name);
    return wildcard_match(pattern.c_str(), from_host_path(name).c_str());
}

// The whole listing, or the error that cut it short: a directory that
// cannot be read to its end (a failing stick, a share that drops) is no
// directory that holds fewer files.
int read_matching_names(const char* spec, DIR* directory, const std::string& pattern,
                        SearchState* state) {
    for (;;) {
        const dirent* found = nullptr;
        bool more = false;
        if (const int error = system_calls.list_next(spec, directory, &found, &more))
            return error;
        if (!more)
            break;
        if (!name_matches(pattern, found->d_name))
            continue;
        state->names.push_back(static_cast<char>(found->d_type));
        state->starts.push_back(state->names.size());
        state->names.append(found->d_name);
        state->names.push_back('\0');
    }
    const char* names = state->names.data();
    std::sort(state->starts.begin(), state->starts.end(), [names](std::size_t a, std::size_t b) {
        return delivered_before(names + a, names + b);
    });
    return 0;
}

// The attributes the listing's type gives, or false for a link or an
// unknown type, which only a status call can tell.
bool attributes_from_type(unsigned char type, const char* name, std::uint32_t* attributes) {
    switch (type) {
    case DT_REG:
        *attributes = ATTR_ARCHIVE;
        break;
    case DT_DIR:
        *attributes = ATTR_DIRECTORY;
        break;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
        *attributes = ATTR_SYSTEM;
        break;
    default:
        return false;
    }
    if (is_hidden_name(name))
        *attributes |= ATTR_HIDDEN;
    return true;
}

// The attributes of a link or an entry of unknown type, from its status;
// false when it vanished meanwhile. A link whose target is missing, and a
// name whose status cannot be read (in a directory that may be listed but
// not searched), are still files here, so that opening them reports them
// instead of passing over them in silence; "." and ".." are directories
// whatever their status.
bool attributes_by_status(int directory_fd, const char* name, std::uint32_t* attributes) {
    struct stat status;
    if (fstatat(directory_fd, name, &status, 0) == 0) {
        *attributes = attributes_from_stat(status, name) & ~ATTR_READONLY;
        return true;
    }
    if (is_dot_name(name)) {
        *attributes = ATTR_DIRECTORY;
        return true;
    }
    if (fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        *attributes = ATTR_ARCHIVE | (is_hidden_name(name) ? ATTR_HIDDEN : 0);
        return true;
    }
    return false;
}

// Fills `entry` for one name listed with `type`; false when it had to be
// looked at and vanished meanwhile.
bool describe_entry(int directory_fd, unsigned char type, const char* name, DirEntry* entry) {
    std::uint32_t attributes;
    if (!attributes_from_type(type, name, &attributes) &&
        !attributes_by_status(directory_fd, name, &attributes))
        return false;
    fill_entry(entry, name, attributes, 0, FatTime{0, 0});
    // The program's form of the name: a "\" of it reads as "/" (posix_conventions.h).
    std::replace(entry->name, entry->name + std::strlen(entry->name), '\\', '/');
    return true;
}

bool deliver_next(SearchState* state, DirEntry* entry) {
    while (state->next < state->starts.size()) {
        const char* name = state->names.data() + state->starts[state->next++];
        const unsigned char type = static_cast<unsigned char>(name[-1]);
        if (describe_entry(dirfd(state->directory), type, name, entry) &&
            attributes_pass_mask(entry->attributes, state->mask))
            return true;
    }
    return false;
}

void release_search(SearchState* state) {
    // A listing read to its end, or cut short and said: its close says no more.
    (void)closedir(state->directory);
    delete state;
}

}  // namespace

// --- directory search --------------------------------------------------------

// readdir tells its end from an error by errno alone.
int host::list_next(const char* /*spec*/, void* listing, void* found, bool* more) {
    errno = 0;
    const dirent* entry = readdir(static_cast<DIR*>(listing));
    *static_cast<const dirent**>(found) = entry;
    *more = entry != nullptr;
    return entry != nullptr || errno == 0 ? 0 : last_error();
}

bool host::search_first(const char* spec, std::uint32_t mask, DirSearch* search, DirEntry* entry,
                        int* error) {
    std::string directory_path;
    std::string pattern;
    split_spec(spec, &directory_path, &pattern);
    DIR* directory = opendir(directory_path.c_str());
    if (directory == nullptr) {
        // A directory that is not there (any more) simply holds nothing.
        if (errno != ENOENT && error != nullptr)
            *error = last_error();
        return false;
    }
    SearchState* state = new SearchState{directory, mask, std::string(), {}, 0};
    if (const int failure = read_matching_names(spec, directory, pattern, state)) {
        if (error != nullptr)
            *error = failure;
        release_search(state);
        return false;
    }
    if (!deliver_next(state, entry)) {
        release_search(state);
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
    if (search->state != nullptr)
        release_search(static_cast<SearchState*>(search->state));
    search->state = nullptr;
}
