#include "job/job.h"

#include <cstdio>
#include <cstring>

#include "front/driver.h"
#include "messages/messages.h"
#include "platform/platform.h"
#include "transfer/transfer.h"
#include "walk/walker.h"

int copied_count = 0;

// Copies in all that /V allows before it gives up on a file.
static const int VERIFY_ATTEMPTS = 3;

namespace {

// Length of the source prefix: the source pattern up to and including its
// last backslash. Every path the walker delivers begins with it, except the
// top directory itself.
std::size_t source_prefix_length() {
    const char* last = std::strrchr(source_spec, '\\');
    return last ? static_cast<std::size_t>(last - source_spec + 1) : 0;
}

bool has_wildcard(const char* text) {
    return std::strpbrk(text, "*?") != nullptr;
}

bool fits_slot(std::size_t length) {
    return length < SLOT_SIZE;
}

// A source pattern without a backslash names files of the current directory:
// give it the ".\" the destination mapping needs, as the walk would.
bool make_relative_explicit() {
    if (std::strchr(source_spec, '\\'))
        return true;
    const std::string explicit_spec = relative_to_current(source_spec);
    if (!fits_slot(explicit_spec.size()))
        return false;
    std::memcpy(source_spec, explicit_spec.c_str(), explicit_spec.size() + 1);
    return true;
}

// Checks that the pattern's directory exists and that a plain name
// names something; reports and returns false otherwise.
bool source_exists(const char* as_given) {
    const std::size_t prefix = source_prefix_length();
    std::string directory(source_spec, prefix > 0 ? prefix - 1 : 0);
    if (!directory.empty() && directory.back() != ':' && !is_directory(directory.c_str())) {
        report_status(RT_PATH_NOT_FOUND, directory.c_str());
        return false;
    }
    std::uint32_t attributes;
    if (!has_wildcard(source_spec + prefix) && !path_attributes(source_spec, &attributes)) {
        report_status(RT_NOT_FOUND, as_given);
        return false;
    }
    return true;
}

void print_name_line(const char* name) {
    console_bytes("          ", 10);
    console_bytes(name);
    console_bytes("\r", 1);
}

void print_numbered_line(const char* path, const std::string& target) {
    char number[16];
    const int length = std::snprintf(number, sizeof number, "%d: ", copied_count);
    console_bytes(number, static_cast<std::size_t>(length));
    console_path(path);
    console_bytes(" -> ", 4);
    console_path(target.c_str());
    console_bytes("         \n", 10);
}

// /V: copy, compare, and copy again while they differ, a bounded number of
// times.
void copy_and_verify(const char* path, const char* target) {
    for (int attempt = 1;; ++attempt) {
        copy_file(path, target);
        if (compare_file(path, target) == ST_OK)
            return;
        if (attempt == VERIFY_ATTEMPTS) {
            report_status(ST_VERIFY_FAILED, path);
            return;
        }
    }
}

StatusCode enter_directory(const std::string& target) {
    if (target.empty() || is_directory(target.c_str()))
        return ST_OK;
    if (option_set(OPT_COMPARE)) {
        report_status(RT_PATH_NOT_FOUND, target.c_str());
        return ST_SKIP_DIR;
    }
    if (dir_create(target.c_str()) != 0) {
        report_status(ST_MKDIR_FAILED, target.c_str());
        return ST_SKIP_DIR;
    }
    return ST_OK;
}

void handle_file(const char* path, const std::string& target, const DirEntry& entry) {
    if (option_set(OPT_COMPARE)) {
        compare_file(path, target.c_str());
        return;
    }
    print_name_line(entry.name);
    if (option_set(OPT_VERIFY))
        copy_and_verify(path, target.c_str());
    else
        copy_file(path, target.c_str());
    ++copied_count;
    print_numbered_line(path, target);
}

}  // namespace

bool is_directory(const char* path) {
    std::uint32_t attributes;
    return path_attributes(path, &attributes) && (attributes & ATTR_DIRECTORY) != 0;
}

std::string destination_for(const char* path) {
    const std::size_t prefix = source_prefix_length();
    if (std::strlen(path) < prefix)
        return dest_dir;
    // An empty destination is the current directory: the relative path alone.
    if (dest_dir[0] == '\0')
        return path + prefix;
    std::string target = dest_dir;
    target += '\\';
    target += path + prefix;
    return target;
}

StatusCode job_callback(int event, const char* path, DirEntry entry) {
    switch (event) {
    case WALK_ENTER_DIR:
        return enter_directory(destination_for(path));
    case WALK_FILE:
        handle_file(path, destination_for(path), entry);
        return ST_OK;
    default:
        return ST_OK;
    }
}

void start_job() {
    const std::string as_given = source_spec;
    if (is_directory(source_spec)) {
        if (!fits_slot(std::strlen(source_spec) + 4)) {
            report_status(ST_PATH_TOO_LONG, as_given.c_str());
            return;
        }
        std::strcat(source_spec, "\\*.*");
    }
    if (!make_relative_explicit()) {
        report_status(ST_PATH_TOO_LONG, as_given.c_str());
        return;
    }
    if (!source_exists(as_given.c_str()))
        return;
    walk_directory(source_spec, job_callback, option_set(OPT_SUBDIRS) ? WALK_RECURSE : 0);
}
