// The walk of one directory: its enter event; the file pass, one callback
// per matching file; with WALK_RECURSE the directory pass, which walks each
// subdirectory the same way but one level only; then its leave event.
#include "walk/walker.h"

#include <cstring>
#include <string>

#include "messages/messages.h"
#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/paths.h"

const DirEntry empty_entry = {};

namespace {

// The file pass also sees hidden and system entries, among them hidden or
// system directories, so it tests the directory bit itself.
constexpr std::uint32_t FILE_PASS_MASK = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
constexpr std::uint32_t DIRECTORY_PASS_MASK = FILE_PASS_MASK | ATTR_DIRECTORY;

// Subdirectories are searched and walked with every name, whatever the
// source's own pattern.
const char ALL_NAMES[] = "*.*";

// One walk's own state, shared by the walks of its subdirectories.
struct Walk {
    WalkCallback callback;
    void* context;
    std::string last_unreadable;  // said once, though both passes search it
    StatusCode problem;           // the first line the walker printed itself
    bool fatal;                   // a callback answered ST_FATAL: unwind
    Output* output;               // where the walker's own lines go
};

void note_problem(Walk* walk, StatusCode code) {
    if (walk->problem == ST_OK)
        walk->problem = code;
}

// Acts on a callback's or a pass's answer; true when the directory's walk
// ends here. A skip ends it only when it answers the enter event. A fatal
// answer is announced once, where it is first seen, and ends every walk
// around it.
bool walk_ends(Walk* walk, StatusCode result, bool skip_ends) {
    switch (result) {
    case ST_OK:
        return false;
    case ST_SKIP_DIR:
        return skip_ends;
    case ST_LEAVE_DIR:
        return true;
    case ST_FATAL:
        if (!walk->fatal)
            announce_status(walk->output, ST_FATAL_NOTICE);
        walk->fatal = true;
        return true;
    default:
        announce_status(walk->output, ST_BAD_RESULT);
        note_problem(walk, ST_BAD_RESULT);
        return false;
    }
}

bool is_subdirectory(const DirEntry& entry) {
    if ((entry.attributes & ATTR_DIRECTORY) == 0)
        return false;
    return std::strcmp(entry.name, ".") != 0 && std::strcmp(entry.name, "..") != 0;
}

// The entry's name, bounded by its field even if the search left it open.
std::size_t name_length(const DirEntry& entry) {
    const void* end = std::memchr(entry.name, '\0', sizeof entry.name);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - entry.name)
               : sizeof entry.name;
}

// Says that the pattern's directory could not be read, naming it as
// the user would. Its two passes search the same directory, so a directory is
// said once even when both fail.
void report_unreadable_directory(Walk* walk, const char* spec, int error) {
    const char* cut = after_last(spec, '\\');
    std::string directory(spec, static_cast<std::size_t>(cut - spec));
    if (directory.size() > 1)
        directory.pop_back();
    if (directory.empty())
        directory = ".";
    if (directory == walk->last_unreadable)
        return;
    walk->last_unreadable = directory;
    report_status(walk->output, read_failure(error), directory.c_str());
    note_problem(walk, error);
}

void walk_tree(Walk* walk, const char* spec, std::uint32_t flags);

StatusCode run_pass(Walk* walk, const char* spec, std::uint32_t mode, const char* pattern) {
    const bool directory_pass = (mode & WALK_RECURSE) != 0;
    DirSearch search;
    DirEntry entry;
    int error = 0;
    if (!search_first(spec, directory_pass ? DIRECTORY_PASS_MASK : FILE_PASS_MASK, &search, &entry,
                      &error)) {
        // A directory that merely holds nothing is no problem.
        if (error != 0)
            report_unreadable_directory(walk, spec, error);
        return ST_OK;
    }
    // One buffer for every entry's path: the directory part stays, the name
    // after it changes.
    std::string path(spec, static_cast<std::size_t>(after_last(spec, '\\') - spec));
    const std::size_t directory_length = path.size();
    StatusCode result = ST_OK;
    do {
        path.resize(directory_length);
        path.append(entry.name, name_length(entry));
        if (directory_pass) {
            if (is_subdirectory(entry)) {
                path += '\\';
                path += pattern;
                walk_tree(walk, path.c_str(), mode & ~WALK_RECURSE);
                if (walk->fatal)
                    result = ST_FATAL;
            }
        } else if (walk->callback != nullptr && (entry.attributes & ATTR_DIRECTORY) == 0) {
            const StatusCode answer = walk->callback(WALK_FILE, path.c_str(), entry, walk->context);
            if (answer != ST_OK && answer != ST_SKIP_DIR)
                result = answer;
        }
    } while (result == ST_OK && search_next(&search, &entry));
    search_close(&search);
    return result;
}

StatusCode deliver(Walk* walk, int event, const std::string& directory) {
    if (walk->callback == nullptr)
        return ST_OK;
    return walk->callback(event, directory.c_str(), empty_entry, walk->context);
}

void walk_tree(Walk* walk, const char* spec, std::uint32_t flags) {
    if (after_last(spec, '\\') == spec) {
        walk_tree(walk, relative_to_current(spec).c_str(), flags);
        return;
    }
    // The directory without its trailing backslash: empty for a pattern at
    // the root of the current drive.
    const std::string directory(spec, static_cast<std::size_t>(after_last(spec, '\\') - spec - 1));
    if (walk_ends(walk, deliver(walk, WALK_ENTER_DIR, directory), true))
        return;
    if (walk_ends(walk, run_pass(walk, spec, 0, ALL_NAMES), false))
        return;
    if ((flags & WALK_RECURSE) != 0) {
        const std::string every_entry = directory + '\\' + ALL_NAMES;
        if (walk_ends(walk, run_pass(walk, every_entry.c_str(), WALK_RECURSE, ALL_NAMES), false))
            return;
    }
    walk_ends(walk, deliver(walk, WALK_LEAVE_DIR, directory), false);
}

}  // namespace

// ".\" in front (after a drive prefix) gives a pattern without a backslash
// a directory that the enter and leave events can name.
std::string relative_to_current(const char* spec) {
    const std::size_t drive = path_has_drive_prefix(spec) ? 2 : 0;
    std::string explicit_spec(spec, drive);
    explicit_spec += ".\\";
    explicit_spec += spec + drive;
    return explicit_spec;
}

const char* after_last(const char* str, char ch) {
    const char* cut = str;
    for (const char* p = str; *p != '\0'; ++p) {
        if (*p == ch)
            cut = p + 1;
    }
    return cut;
}

StatusCode walk_directory(const char* spec, WalkCallback callback, void* context,
                          std::uint32_t flags, Output* output) {
    Walk walk = {callback, context, std::string(), ST_OK, false, output};
    walk_tree(&walk, spec, flags);
    return walk.fatal ? ST_FATAL : walk.problem;
}
