// The FAT form of a time, which both hosts make from and read into their
// own local times.
#include "platform/times.h"

#include <algorithm>

bool fat_from_local(const LocalTime& local, FatTime* fat) {
    if (local.year < 1980 || local.year > 2107)
        return false;
    const int second = std::min(local.second, 59);
    // The year check keeps this offset within 0-127, its seven bits.
    fat->date = static_cast<std::uint16_t>(((local.year - 1980) << 9) | (local.month << 5) |
                                           local.day);
    // Halving drops an odd second: 13:45:31 packs as 26624 + 1440 + 15 = 28079 and reads back as
    // 13:45:30.
    fat->time = static_cast<std::uint16_t>((local.hour << 11) | (local.minute << 5) | (second / 2));
    fat->utc_offset = UTC_OFFSET_UNKNOWN;
    return true;
}

bool local_from_fat(FatTime fat, LocalTime* local) {
    local->year = 1980 + (fat.date >> 9);
    local->month = (fat.date >> 5) & 0x0F;
    local->day = fat.date & 0x1F;
    local->hour = fat.time >> 11;
    local->minute = (fat.time >> 5) & 0x3F;
    local->second = (fat.time & 0x1F) * 2;
    // The bit fields can hold more than a clock shows: 30 stored two-second units make 60, refused
    // here, with `local` already filled.
    return local->month >= 1 && local->month <= 12 && local->day != 0 && local->hour <= 23 &&
           local->minute <= 59 && local->second <= 59;
}
