#include "transfer/destination_record.h"

#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/volume.h"

namespace {

FileIdentity identity_of(const FileFacts& file) {
    return FileIdentity{file.volume, file.index};
}

// The directory part of a destination path: "" for a name alone.
std::string directory_of(const char* destination) {
    const char* backslash = std::strrchr(destination, '\\');
    if (backslash == nullptr)
        return "";
    // "X:\NAME" and "\NAME" keep their root.
    const bool root = backslash == destination ||
                      (backslash == destination + 2 && destination[1] == ':');
    // "C:\A.TXT" gives "C:\", while "C:\D\A.TXT" gives "C:\D" without the last backslash.
    return std::string(destination, backslash + (root ? 1 : 0));
}

// The last component of a destination path, and the part before it with
// its backslash.
const char* name_of(const char* destination) {
    const char* backslash = std::strrchr(destination, '\\');
    return backslash != nullptr ? backslash + 1 : destination;
}

bool same_name(const HandledFiles& handled, HandledName name, const char* other,
               std::size_t length) {
    return length == name.length && handled.names.compare(name.at, length, other, length) == 0;
}

std::string name_text(const HandledFiles& handled, HandledName name) {
    return handled.names.substr(name.at, name.length);
}

// Under the record's lock: where `name`, of the letters `key`, is in
// `names`; a length of NO_NAME when it is not there.
HandledName find_name(const HandledFiles& handled, std::uint64_t key, const char* name,
                      std::size_t length) {
    HandledName found = {0, NO_NAME};
    flat_visit_home(handled.by_letters, ByLettersKey{key, 0}, [&](const ByLettersSlot& slot) {
        const HandledName here = {slot.key.at, slot.length};
        if (found.length == NO_NAME && slot.key.letters == key &&
            same_name(handled, here, name, length))
            found = here;
    });
    return found;
}

// Under the record's lock: the name's place in `names`, added once.
HandledName add_name(HandledFiles* handled, const char* name, std::size_t length) {
    const std::uint64_t key = twin_name_key(name, length);
    const HandledName there = find_name(*handled, key, name, length);
    if (there.length != NO_NAME)
        return there;
    const HandledName added = {static_cast<std::uint32_t>(handled->names.size()),
                               static_cast<std::uint32_t>(length)};
    handled->names.append(name, length);
    *flat_take(&handled->by_letters, ByLettersKey{key, added.at}) = ByLettersSlot{
        ByLettersKey{key, added.at}, added.length};
    return added;
}

// Under the record's lock: the other names handled that have the letters
// of `name`.
std::vector<std::string> others_of_letters(const HandledFiles& handled, const char* name,
                                           std::size_t length) {
    const std::uint64_t key = twin_name_key(name, length);
    std::vector<std::string> others;
    flat_visit_home(handled.by_letters, ByLettersKey{key, 0}, [&](const ByLettersSlot& slot) {
        const HandledName other = {slot.key.at, slot.length};
        if (slot.key.letters == key && !same_name(handled, other, name, length))
            others.push_back(name_text(handled, other));
    });
    return others;
}

}  // namespace

std::uint64_t twin_name_key(const char* name, std::size_t length) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<unsigned char>(byte - 'A' + 'a');
        else if (byte >= 0x80)
            byte = 0x80;
        hash = (hash ^ byte) * 1099511628211ULL;
    }
    return hash;
}

DestinationRecord::~DestinationRecord() {
    volume_release(&facts);
}

void record_reset(DestinationRecord* record) {
    std::lock_guard<std::mutex> hold(record->lock);
    volume_release(&record->facts);
    record->facts_known = false;
    record->facts = VolumeFacts{true, -1};
    record->handled = HandledFiles();
}

VolumeFacts record_facts(DestinationRecord* record, const char* destination) {
    // Held during the lookup too, so that workers arriving together wait for one result instead of
    // each asking.
    std::lock_guard<std::mutex> hold(record->lock);
    if (!record->facts_known) {
        record->facts = volume_facts(directory_of(destination).c_str());
        record->facts_known = true;
    }
    return record->facts;
}

void record_handled(DestinationRecord* record, const FileFacts& file, const char* destination) {
    const char* name = name_of(destination);
    const std::size_t length = std::strlen(name);
    std::lock_guard<std::mutex> hold(record->lock);
    HandledFiles* handled = &record->handled;
    const HandledName added = add_name(handled, name, length);
    if (!file.identity_known)
        return;
    ByIdentitySlot* slot = flat_take(&handled->by_identity, identity_of(file));
    if (!same_name(*handled, slot->name, name, length))
        *slot = ByIdentitySlot{identity_of(file), added};
}

// True when the file this run handled as `other` is still there under that
// name: another program may have replaced it since, and the system may then
// give its number to a new file under another name.
bool still_there(const std::string& other, const FileIdentity& identity) {
    FileIdentity now;
    return path_identity(other.c_str(), &now.volume, &now.index) && now == identity;
}

void record_copy_begin(DestinationRecord* record) {
    const int most = record->facts.copies_at_once;
    if (most <= 0)
        return;
    CopyTurns* turns = record->turns;
    std::unique_lock<std::mutex> hold(turns->lock);
    turns->ended.wait(hold, [&] { return turns->running < most; });
    ++turns->running;
}

void record_copy_end(DestinationRecord* record) {
    if (record->facts.copies_at_once <= 0)
        return;
    CopyTurns* turns = record->turns;
    {
        std::lock_guard<std::mutex> hold(turns->lock);
        --turns->running;
    }
    turns->ended.notify_one();
}

bool record_holds(const DestinationRecord* record, const FileFacts& existing,
                  const char* destination) {
    const char* name = name_of(destination);
    const std::size_t length = std::strlen(name);
    const std::string directory(destination, name);
    std::vector<std::string> others;
    std::string of_identity;
    {
        std::lock_guard<std::mutex> hold(record->lock);
        const HandledFiles& handled = record->handled;
        const ByIdentitySlot* found = existing.identity_known
                                          ? flat_find(handled.by_identity, identity_of(existing))
                                          : nullptr;
        if (found != nullptr && same_name(handled, found->name, name, length))
            return false;
        if (found != nullptr)
            of_identity = name_text(handled, found->name);
        others = others_of_letters(handled, name, length);
    }
    // Status calls and searches of the directory: not under the lock.
    if (!of_identity.empty() && still_there(directory + of_identity, identity_of(existing)))
        return true;
    if (others.empty())
        return false;
    // Where case counts, each name is listed as it is.
    if (!path_listed_as_itself(destination))
        return true;
    for (const std::string& other : others) {
        if (!path_listed_as_itself((directory + other).c_str()))
            return true;
    }
    return false;
}
