// What both hosts' searches put in an entry.
#include "platform/dir_search.h"

#include <algorithm>
#include <cstring>

// Splits the 64-bit size into halves: 0x100000002 is stored as size 2 and size_high 1.
void fill_entry(DirEntry* entry, const char* name, std::uint32_t attributes, std::uint64_t size,
                FatTime time) {
    entry->reserved = 0;
    entry->size = static_cast<std::uint32_t>(size);
    entry->size_high = static_cast<std::uint32_t>(size >> 32);
    entry->attributes = attributes;
    entry->time = time.time;
    entry->date = time.date;
    // The cut counts bytes and keeps one for the NUL, so a long name still ends.
    const std::size_t length = std::min(std::strlen(name), sizeof entry->name - 1);
    std::memcpy(entry->name, name, length);
    entry->name[length] = '\0';
}
