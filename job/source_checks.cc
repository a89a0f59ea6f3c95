#include "job/source_checks.h"

#include <cstdint>
#include <cstring>

#include "job/destination_path.h"
#include "platform/dir_entry.h"
#include "platform/dir_search.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/wildcard.h"
#include "walk/walker.h"

namespace {

// Paths are held to what a command-line word may hold.
const std::size_t PATH_LIMIT = 1024;

bool has_wildcard(const char* text) {
    return std::strpbrk(text, "*?") != nullptr;
}

bool fits_path_limit(std::size_t length) {
    return length < PATH_LIMIT;
}

// A source pattern without a backslash names files of the current directory:
// give it the ".\" the destination mapping needs, as the walk would.
bool make_relative_explicit(std::string* source_spec) {
    if (source_spec->find('\\') != std::string::npos)
        return true;
    const std::string explicit_spec = relative_to_current(source_spec->c_str());
    if (!fits_path_limit(explicit_spec.size()))
        return false;
    *source_spec = explicit_spec;
    return true;
}

// True when the file pass would deliver something for the pattern: a plain
// name is found by the very rule the walk then applies (letters in either
// case, the long name only). A directory that cannot be read counts as
// found, so that the walk says what stops it.
bool search_finds_file(const char* spec) {
    const std::uint32_t file_mask = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
    DirSearch search;
    DirEntry entry;
    int error = 0;
    bool found = search_first(spec, file_mask, &search, &entry, &error);
    while (found && (entry.attributes & ATTR_DIRECTORY) != 0)
        found = search_next(&search, &entry);
    search_close(&search);
    return found || error != 0;
}

// Checks that the pattern's directory exists and that a plain name
// names something; reports and returns false otherwise. A path the host
// cannot take at all is said as too long rather than missing.
bool source_exists(RunState* run, const char* as_given) {
    const std::string& spec = run->source_spec;
    const std::size_t prefix = source_prefix_length(spec);
    std::string directory(spec, 0, prefix > 0 ? prefix - 1 : 0);
    if (!directory.empty() && !is_drive_alone(directory) && !is_directory(directory.c_str())) {
        const bool too_long = path_too_long(directory.c_str());
        report_failure(run, too_long ? ST_PATH_TOO_LONG : RT_PATH_NOT_FOUND, directory.c_str());
        return false;
    }
    if (!has_wildcard(spec.c_str() + prefix) && !search_finds_file(spec.c_str())) {
        report_failure(run, path_too_long(spec.c_str()) ? ST_PATH_TOO_LONG : RT_NOT_FOUND,
                       as_given);
        return false;
    }
    return true;
}

// With /S the walk goes into the subdirectories of the source directory: a
// destination that is that directory or lies inside it would be walked in
// its turn, and the fresh copies copied again below themselves. The
// destination may still be missing: then its parent, where it will be made,
// decides.
bool destination_inside_source(const RunState& run) {
    std::string destination = destination_shown(run);
    if (!is_directory(destination.c_str()))
        destination = parent_directory(destination);
    return dir_lies_within(destination.c_str(), source_directory(run.source_spec).c_str());
}

// A plain name that no file answers to but a directory does, by the rule the
// search finds a plain name by (letters in either case): the source is then
// that directory, by the name it is listed under. Where the system itself
// finds a name in either case (Win32), is_directory has found it already.
void name_directory_as_listed(std::string* source_spec) {
    const std::size_t name_at = source_prefix_length(*source_spec);
    const char* name = source_spec->c_str() + name_at;
    if (*name == '\0' || has_wildcard(name) || is_directory(source_spec->c_str()))
        return;
    const std::uint32_t every_entry = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE |
                                      ATTR_DIRECTORY;
    DirSearch search;
    DirEntry entry;
    std::string directory;
    bool found = search_first(source_spec->c_str(), every_entry, &search, &entry);
    while (found) {
        // A file that answers keeps the name a file's, as it always was.
        if ((entry.attributes & ATTR_DIRECTORY) == 0) {
            directory.clear();
            break;
        }
        if (directory.empty())
            directory = entry.name;
        found = search_next(&search, &entry);
    }
    search_close(&search);
    if (!directory.empty())
        *source_spec = source_spec->substr(0, name_at) + directory;
}

}  // namespace

// A wildcard the user gave in the pattern's last component; a directory named
// as the source takes all its files, whatever its name holds.
bool is_user_pattern(const std::string& as_given) {
    return has_wildcard(after_last(as_given.c_str(), '\\')) && !is_directory(as_given.c_str());
}

bool check_source(RunState* run, const std::string& as_given) {
    name_directory_as_listed(&run->source_spec);
    if (is_directory(run->source_spec.c_str())) {
        if (!fits_path_limit(run->source_spec.size() + 4)) {
            report_failure(run, ST_PATH_TOO_LONG, as_given.c_str());
            return false;
        }
        // A root ("\\", "X:\\") ends in its separator already.
        run->source_spec += run->source_spec.back() == '\\' ? "*.*" : "\\*.*";
    }
    if (!make_relative_explicit(&run->source_spec)) {
        report_failure(run, ST_PATH_TOO_LONG, as_given.c_str());
        return false;
    }
    if (!source_exists(run, as_given.c_str()))
        return false;
    if (run->options.subdirectories && !run->options.compare) {
        if (destination_inside_source(*run)) {
            report_failure(run, ST_CYCLIC_COPY, destination_shown(*run).c_str());
            return false;
        }
    }
    return true;
}
