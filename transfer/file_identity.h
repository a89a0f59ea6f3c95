// Where a file is on its host: the volume that holds it and its index
// there. Two paths with one identity reach one file.
#pragma once

#include <cstdint>

struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t index;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index;
    }
    bool operator<(const FileIdentity& other) const {
        return volume != other.volume ? volume < other.volume : index < other.index;
    }
};
