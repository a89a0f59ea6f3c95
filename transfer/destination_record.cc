#include "transfer/destination_record.h"

#include <cstring>

namespace {

FileIdentity identity_of(const FileFacts& file) {
    return FileIdentity{file.volume, file.index};
}

std::uint64_t stamp_key(const FileFacts& file) {
    const std::uint64_t time = (static_cast<std::uint64_t>(file.time.date) << 16) | file.time.time;
    return static_cast<std::uint64_t>(file.length) * 0x100000001B3ULL ^ time;
}

// The directory part of a destination path: "" for a name alone.
std::string directory_of(const char* destination) {
    const char* backslash = std::strrchr(destination, '\\');
    if (backslash == nullptr)
        return "";
    // "X:\NAME" and "\NAME" keep their root.
    const bool root = backslash == destination ||
                      (backslash == destination + 2 && destination[1] == ':');
    return std::string(destination, backslash + (root ? 1 : 0));
}

// The name of a destination within its directory.
const char* name_of(const char* destination) {
    const char* backslash = std::strrchr(destination, '\\');
    return backslash != nullptr ? backslash + 1 : destination;
}

bool stamp_of_another(const DestinationRecord* record, const FileFacts& existing,
                      const char* destination) {
    const auto range = record->stamps.equal_range(stamp_key(existing));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second != destination)
            return true;
    }
    return false;
}

// Under the record's lock: a destination's stamp, once whatever writes it.
void add_stamp(DestinationRecord* record, std::uint64_t key, const char* destination) {
    const auto range = record->stamps.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == destination)
            return;
    }
    record->stamps.emplace(key, destination);
}

}  // namespace

void record_reset(DestinationRecord* record) {
    std::lock_guard<std::mutex> hold(record->lock);
    record->facts_known = false;
    record->facts = VolumeFacts{true, -1};
    record->written.clear();
    record->stamps.clear();
}

VolumeFacts record_facts(DestinationRecord* record, const char* destination) {
    std::lock_guard<std::mutex> hold(record->lock);
    if (!record->facts_known) {
        record->facts = volume_facts(directory_of(destination).c_str());
        record->facts_known = true;
    }
    return record->facts;
}

void record_written(DestinationRecord* record, const FileFacts& file, const char* destination) {
    std::lock_guard<std::mutex> hold(record->lock);
    record->written[identity_of(file)] = name_of(destination);
}

void record_stamp(DestinationRecord* record, const FileFacts& file, const char* destination) {
    std::lock_guard<std::mutex> hold(record->lock);
    add_stamp(record, stamp_key(file), destination);
}

bool record_holds(const DestinationRecord* record, const FileFacts& existing,
                  const char* destination) {
    {
        std::lock_guard<std::mutex> hold(record->lock);
        const auto found = record->written.find(identity_of(existing));
        if (found != record->written.end())
            return found->second != name_of(destination);
        if (record->facts.local || !stamp_of_another(record, existing, destination))
            return false;
    }
    // A search of the directory: not under the lock.
    return !path_listed_as_itself(destination);
}

void record_merge(DestinationRecord* into, const DestinationRecord& from) {
    std::lock_guard<std::mutex> hold(into->lock);
    for (const auto& written : from.written)
        into->written[written.first] = written.second;
    for (const auto& stamp : from.stamps)
        add_stamp(into, stamp.first, stamp.second.c_str());
}
