#include "transfer/destination_record.h"

#include <cstring>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/volume.h"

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

// Where the files written are noted: the run's record, or this one.
DestinationRecord* files_record(DestinationRecord* record) {
    return record->run_files != nullptr ? record->run_files : record;
}

const DestinationRecord* files_record(const DestinationRecord* record) {
    return record->run_files != nullptr ? record->run_files : record;
}

bool same_name(const WrittenFiles& written, const WrittenSlot& slot, const char* name,
               std::size_t length) {
    return length == slot.name_length &&
           written.names.compare(slot.name_at, length, name, length) == 0;
}

// Notes that `name` wrote the file `identity`, in place of what wrote it before.
void written_add(WrittenFiles* written, const FileIdentity& identity, const std::string& name) {
    WrittenSlot* slot = flat_take(&written->slots, identity);
    if (same_name(*written, *slot, name.data(), name.size()))
        return;  // the same name again, as /V writes
    *slot = WrittenSlot{identity, static_cast<std::uint32_t>(written->names.size()),
                        static_cast<std::uint32_t>(name.size())};
    written->names += name;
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

DestinationRecord::~DestinationRecord() {
    volume_release(&facts);
}

void record_reset(DestinationRecord* record) {
    std::lock_guard<std::mutex> hold(record->lock);
    volume_release(&record->facts);
    record->facts_known = false;
    record->facts = VolumeFacts{true, -1};
    record->directory_new = false;
    record->written = WrittenFiles();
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
    DestinationRecord* files = files_record(record);
    std::lock_guard<std::mutex> hold(files->lock);
    written_add(&files->written, identity_of(file), destination);
}

void record_stamp(DestinationRecord* record, const FileFacts& file, const char* destination) {
    std::lock_guard<std::mutex> hold(record->lock);
    add_stamp(record, stamp_key(file), destination);
}

void record_copy_begin(DestinationRecord* record) {
    const int most = record->facts.copies_at_once;
    if (most <= 0)
        return;
    DestinationRecord* run = files_record(record);
    std::unique_lock<std::mutex> hold(run->lock);
    run->copy_ended.wait(hold, [&] { return run->copies_running < most; });
    ++run->copies_running;
}

void record_copy_end(DestinationRecord* record) {
    if (record->facts.copies_at_once <= 0)
        return;
    DestinationRecord* run = files_record(record);
    {
        std::lock_guard<std::mutex> hold(run->lock);
        --run->copies_running;
    }
    run->copy_ended.notify_one();
}

bool record_name_free(const DestinationRecord* record, const VolumeFacts& volume) {
    return record->directory_new && volume.names_exact;
}

bool record_holds(const DestinationRecord* record, const FileFacts& existing,
                  const char* destination) {
    {
        const DestinationRecord* files = files_record(record);
        std::lock_guard<std::mutex> hold(files->lock);
        const WrittenSlot* found = flat_find(files->written.slots, identity_of(existing));
        if (found != nullptr)
            return !same_name(files->written, *found, destination, std::strlen(destination));
    }
    {
        std::lock_guard<std::mutex> hold(record->lock);
        if (record->facts.local || !stamp_of_another(record, existing, destination))
            return false;
    }
    // A search of the directory: not under the lock.
    return !path_listed_as_itself(destination);
}
