// The directory entry record that the directory search fills and the
// walker hands to its callback by value.
#pragma once

#include <cstdint>

struct DirEntry {
    std::uint32_t reserved;    // the search's own bookkeeping
    std::uint32_t size;        // low 32 bits of the file size
    std::uint32_t attributes;  // ATTR_* bits; others pass through
    std::uint16_t time;        // local last-write time, FAT packed form
    std::uint16_t date;        // local last-write date, FAT packed form
    char name[256];            // NUL-terminated name without directory
};
