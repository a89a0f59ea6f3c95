// The Win32 directory search: the system lists a directory, the shared
// matcher picks the names, and the entries are delivered in the program's
// order.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/host-win32.h"
#include "platform/system_calls.h"
#include "platform/wide.h"
#include "platform/wildcard.h"

namespace host {

namespace {

// What a search keeps of one entry; the names sit together in one string.
struct FoundEntry {
    std::size_t name_start;  // offset into SearchState::names
    std::uint64_t size;
    std::uint32_t attributes;
    FatTime time;
};

// One directory's passing entries, read at the start and delivered in order.
struct SearchState {
    std::string names;  // NUL-separated, UTF-8
    std::vector<FoundEntry> entries;
    std::size_t next;
};

void keep_entry(const WIN32_FIND_DATAW& found, const std::string& name, SearchState* state) {
    FoundEntry entry;
    entry.name_start = state->names.size();
    entry.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entry.attributes = found.dwFileAttributes;
    if (!fat_from_file_time(found.ftLastWriteTime, &entry.time))
        entry.time = FatTime{0, 0};
    state->names.append(name);
    state->names.push_back('\0');
    state->entries.push_back(entry);
}

// Nothing found, a directory that is not there, or the end of the list:
// the search simply holds nothing.
bool is_empty_search_error(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_NO_MORE_FILES;
}

// True when the system, asked for `pattern`, lists every name the shared
// matcher takes, and more: it also takes a name by its 8.3 alias
// (PAGE~1.HTM for *.HTM), letters beyond ASCII in either case, and "?" for
// no letter before a dot. It has rules of its own for a final dot or blank
// and for "<", ">" and the double quote, and the long form of a path would
// take a "/" or a "." or ".." name for its own: then every name is listed.
bool system_lists_more(const std::string& pattern) {
    return !pattern.empty() && pattern.size() <= WIN32_NAME_UNITS && pattern.back() != '.' &&
           pattern.back() != ' ' && pattern.find_first_of("<>\"/") == std::string::npos;
}

// The system lists the directory, with the pattern where it lists more than
// the pattern takes, and the shared matcher picks the names, so that both
// hosts take the same ones.
bool read_directory(const char* spec, std::uint32_t mask, SearchState* state, int* error) {
    const char* pattern = std::strrchr(spec, '\\');
    pattern = pattern != nullptr ? pattern + 1 : spec;
    std::string listed(spec, static_cast<std::size_t>(pattern - spec));
    if (listed.empty())
        listed = ".\\";
    listed += system_lists_more(pattern) ? pattern : "*";
    std::wstring system_spec;
    if (!system_path(listed.c_str(), &system_spec)) {
        *error = ST_PATH_TOO_LONG;
        return false;
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(system_spec.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        if (!is_empty_search_error(failure))
            *error = runtime_error_from_win32(failure, false);
        return false;
    }
    // A listing cut short (a failing stick, a share that drops) is no
    // directory that holds fewer files.
    bool more = true;
    int failure = 0;
    while (more) {
        if (attributes_pass_mask(found.dwFileAttributes, mask)) {
            const std::string name = utf8_of(found.cFileName, std::wcslen(found.cFileName));
            if (wildcard_match(pattern, name.c_str()))
                keep_entry(found, name, state);
        }
        failure = system_calls.list_next(spec, find, &found, &more);
        if (failure != 0)
            break;
    }
    // The listing is read, or its failure kept: its close says no more.
    (void)FindClose(find);
    if (failure != 0) {
        *error = failure;
        return false;
    }
    const char* names = state->names.data();
    std::sort(state->entries.begin(), state->entries.end(),
              [names](const FoundEntry& a, const FoundEntry& b) {
                  return delivered_before(names + a.name_start, names + b.name_start);
              });
    return !state->entries.empty();
}

bool deliver_next(SearchState* state, DirEntry* entry) {
    if (state->next >= state->entries.size())
        return false;
    const FoundEntry& found = state->entries[state->next++];
    fill_entry(entry, state->names.data() + found.name_start, found.attributes, found.size,
               found.time);
    return true;
}

}  // namespace

int list_next(const char* /*spec*/, void* listing, void* found, bool* more) {
    *more = FindNextFileW(static_cast<HANDLE>(listing), static_cast<WIN32_FIND_DATAW*>(found));
    if (*more || GetLastError() == ERROR_NO_MORE_FILES)
        return 0;
    return runtime_error_from_win32(GetLastError(), false);
}

// The table's entry: the whole directory is read here.
bool search_first(const char* spec, std::uint32_t mask, DirSearch* search, DirEntry* entry,
                  int* error) {
    search->state = nullptr;
    int failure = 0;
    SearchState* state = new SearchState{std::string(), {}, 0};
    if (!read_directory(spec, mask, state, &failure) || !deliver_next(state, entry)) {
        delete state;
        if (error != nullptr)
            *error = failure;
        return false;
    }
    search->state = state;
    return true;
}

}  // namespace host

bool search_next(DirSearch* search, DirEntry* entry) {
    auto* state = static_cast<host::SearchState*>(search->state);
    return state != nullptr && host::deliver_next(state, entry);
}

void search_close(DirSearch* search) {
    delete static_cast<host::SearchState*>(search->state);
    search->state = nullptr;
}
