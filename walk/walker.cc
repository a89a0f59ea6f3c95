// The walk of one directory: its enter event; the file pass, one callback
// per matching file; with WALK_RECURSE the directory pass, which walks each
// subdirectory the same way, one level only or (WALK_TREE) with directory
// passes of its own at every depth; then its leave event.
#include "walk/walker.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
    int lines_said;               // and how many it printed
    bool fatal;                   // a callback answered ST_FATAL: unwind
    Output* output;               // where the walker's own lines go
};

void note_problem(Walk* walk, StatusCode code) {
    if (walk->problem == ST_OK)
        walk->problem = code;
    ++walk->lines_said;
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

// An answer after which the directory's subdirectories are still walked.
bool directory_goes_on(StatusCode answer) {
    return answer != ST_LEAVE_DIR && answer != ST_FATAL;
}

// The directory pass's entry: a subdirectory is walked, one level only.
StatusCode walk_subdirectory(Walk* walk, std::string* path, const DirEntry& entry,
                             std::uint32_t mode, const char* pattern) {
    if (!is_subdirectory(entry))
        return ST_OK;
    *path += '\\';
    *path += pattern;
    walk_tree(walk, path->c_str(), mode & ~WALK_RECURSE);
    return walk->fatal ? ST_FATAL : ST_OK;
}

// The file pass's entry: a file is delivered; the answer that ends the
// pass is handed back.
StatusCode deliver_file(Walk* walk, const std::string& path, const DirEntry& entry) {
    if (walk->callback == nullptr || (entry.attributes & ATTR_DIRECTORY) != 0)
        return ST_OK;
    const StatusCode answer = walk->callback(WALK_FILE, path.c_str(), entry, walk->context);
    return answer == ST_SKIP_DIR ? ST_OK : answer;
}

// The directory pass walks each subdirectory as it finds it, or, given
// `found`, only notes its name there: the whole tree's walk goes down from
// its own record of each level instead. A file pass given `found` is both
// passes in one search of every name: the files are delivered, the
// subdirectories noted.
StatusCode run_pass(Walk* walk, const char* spec, std::uint32_t mode, const char* pattern,
                    std::vector<std::string>* found = nullptr) {
    const bool directory_pass = (mode & WALK_RECURSE) != 0;
    const bool both_passes = !directory_pass && found != nullptr;
    DirSearch search;
    DirEntry entry;
    int error = 0;
    if (!search_first(spec, directory_pass || both_passes ? DIRECTORY_PASS_MASK : FILE_PASS_MASK,
                      &search, &entry, &error)) {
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
        if (found != nullptr && is_subdirectory(entry))
            found->emplace_back(entry.name, name_length(entry));
        else if (directory_pass)
            result = walk_subdirectory(walk, &path, entry, mode, pattern);
        else if (result == ST_OK)
            result = deliver_file(walk, path, entry);
    } while ((result == ST_OK || (both_passes && directory_goes_on(result))) &&
             search_next(&search, &entry));
    search_close(&search);
    return result;
}

StatusCode deliver(Walk* walk, int event, const std::string& directory) {
    if (walk->callback == nullptr)
        return ST_OK;
    return walk->callback(event, directory.c_str(), empty_entry, walk->context);
}

// One directory on the way down from the top: where its name ends in the
// walk's path, its identity, and the subdirectories its directory pass
// found, walked in turn. The walk keeps one of these a level, on the heap:
// neither its depth nor its paths' length weighs on the stack.
struct Level {
    std::size_t path_length;
    bool identity_known;
    std::uint64_t volume;
    std::uint64_t index;
    std::vector<std::string> subdirectories;
    std::size_t next;
};

bool identity_of(const std::string& directory, Level* level) {
    level->identity_known = path_identity(directory.empty() ? "\\" : directory.c_str(),
                                          &level->volume, &level->index);
    return level->identity_known;
}

// True when the directory is one of those it lies in: walking it would
// walk them again, without end.
bool is_on_the_way_down(const std::vector<Level>& levels, const Level& directory) {
    if (!directory.identity_known)
        return false;
    for (const Level& above : levels) {
        if (above.identity_known && above.volume == directory.volume &&
            above.index == directory.index)
            return true;
    }
    return false;
}

// The enter event and the file pass of the directory at `path`, and, when
// it is to be walked further, its directory pass: the directory becomes the
// deepest level. False when the walk of the directory ended there.
bool enter_level(Walk* walk, const std::string& path, const char* spec, bool directory_pass,
                 bool whole_tree, Level level, std::vector<Level>* levels) {
    if (walk_ends(walk, deliver(walk, WALK_ENTER_DIR, path), true))
        return false;
    // In the whole tree, where the file pass takes every name, one search
    // serves both passes: the tree lists each directory once.
    const bool one_search = whole_tree && std::strcmp(after_last(spec, '\\'), ALL_NAMES) == 0;
    if (walk_ends(walk,
                  run_pass(walk, spec, 0, ALL_NAMES, one_search ? &level.subdirectories : nullptr),
                  false))
        return false;
    level.path_length = path.size();
    level.next = 0;
    // One level (/S) walks each subdirectory while its search is open; the
    // whole tree notes them and goes down from its record of the level, so
    // that it holds no search open while it walks below.
    if (directory_pass && !one_search) {
        const std::string every_entry = path + '\\' + ALL_NAMES;
        run_pass(walk, every_entry.c_str(), WALK_RECURSE, ALL_NAMES,
                 whole_tree ? &level.subdirectories : nullptr);
    }
    levels->push_back(std::move(level));
    return true;
}

void walk_tree(Walk* walk, const char* spec, std::uint32_t flags) {
    if (after_last(spec, '\\') == spec) {
        walk_tree(walk, relative_to_current(spec).c_str(), flags);
        return;
    }
    const bool recurse = (flags & WALK_RECURSE) != 0;
    const bool whole_tree = recurse && (flags & WALK_TREE) != 0;
    // The directory without its trailing backslash: empty for a pattern at
    // the root of the current drive. Each level below adds its name.
    std::string path(spec, static_cast<std::size_t>(after_last(spec, '\\') - spec - 1));
    std::vector<Level> levels;
    Level top = {};
    if (whole_tree)
        identity_of(path, &top);
    if (!enter_level(walk, path, spec, recurse, whole_tree, std::move(top), &levels))
        return;
    while (!levels.empty() && !walk->fatal) {
        Level& deepest = levels.back();
        path.resize(deepest.path_length);
        if (deepest.next == deepest.subdirectories.size()) {
            levels.pop_back();
            walk_ends(walk, deliver(walk, WALK_LEAVE_DIR, path), false);
            continue;
        }
        path += '\\';
        path += deepest.subdirectories[deepest.next++];
        Level below = {};
        if (whole_tree && identity_of(path, &below) && is_on_the_way_down(levels, below)) {
            report_status(walk->output, ST_CYCLIC_COPY, path.c_str());
            note_problem(walk, ST_CYCLIC_COPY);
            continue;
        }
        const std::string every_file = path + '\\' + ALL_NAMES;
        enter_level(walk, path, every_file.c_str(), whole_tree, whole_tree, std::move(below),
                    &levels);
    }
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
                          std::uint32_t flags, Output* output, int* lines_said) {
    Walk walk = {callback, context, std::string(), ST_OK, 0, false, output};
    walk_tree(&walk, spec, flags);
    if (lines_said != nullptr)
        *lines_said = walk.lines_said;
    return walk.fatal ? ST_FATAL : walk.problem;
}
