// The directory entry record that the directory search fills and the
// walker hands to its callback by value, and the attribute bits it
// carries. Which fields each host's search fills: see dir_search.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the longest name a host gives: 255 UTF-16 units of a Win32 name
// take at most three bytes each in the program's UTF-8, 766 with the NUL;
// rounded to whole words, so that the record holds no padding.
constexpr std::size_t ENTRY_NAME_SIZE = 768;

struct DirEntry {
    std::uint32_t reserved;      // the search's own bookkeeping
    std::uint32_t size;          // low 32 bits of the file size
    std::uint32_t size_high;     // its high 32 bits
    std::uint32_t attributes;    // ATTR_* bits; others pass through
    std::uint16_t time;          // local last-write time, FAT packed form
    std::uint16_t date;          // local last-write date, FAT packed form
    char name[ENTRY_NAME_SIZE];  // NUL-terminated name without directory
};

// DOS attribute bits.
constexpr std::uint32_t ATTR_READONLY = 0x01;
constexpr std::uint32_t ATTR_HIDDEN = 0x02;
constexpr std::uint32_t ATTR_SYSTEM = 0x04;
constexpr std::uint32_t ATTR_DIRECTORY = 0x10;
constexpr std::uint32_t ATTR_ARCHIVE = 0x20;

// An entry without directory, system and hidden bits always passes a search
// mask; one that has some of them passes when the mask shares one of them.
inline bool attributes_pass_mask(std::uint32_t attributes, std::uint32_t mask) {
    const std::uint32_t special = ATTR_DIRECTORY | ATTR_SYSTEM | ATTR_HIDDEN;
    return (attributes & special) == 0 || (attributes & mask & special) != 0;
}
