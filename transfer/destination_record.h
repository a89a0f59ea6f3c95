// What a copy learns of one destination directory while it fills it: the
// facts of its file system, looked up once, and the files this run has
// handled there (written, or left as they were by /D or /Z), so that no two
// sources of one run end in the same file. Copies replace by rename, so
// within one directory only a name that the file system takes for another
// brings a second source onto a file (A.TXT and a.txt where case is
// ignored; a short name is refused by the copy itself); a directory reached
// twice is refused whole (job/destination_directory.h). So the record lives
// while its directory is filled, and costs what the largest directory
// holds, not the files of the run. Plain data behind these few functions:
// copies running side by side can share one record under one lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/volume.h"
#include "transfer/file_identity.h"
#include "transfer/flat_table.h"

// A name of the directory, where `names` holds it.
struct HandledName {
    std::uint32_t at;
    std::uint32_t length;
};
constexpr std::uint32_t NO_NAME = 0xFFFFFFFF;  // the length in a free slot

// The files handled, by identity, with the name that handled each.
struct ByIdentitySlot {
    FileIdentity identity;
    HandledName name;
};

struct ByIdentityKind {
    typedef ByIdentitySlot Slot;
    typedef FileIdentity Key;
    static bool is_free(const Slot& slot) { return slot.name.length == NO_NAME; }
    static Slot free_slot() { return Slot{{0, 0}, {0, NO_NAME}}; }
    static Key key_of(const Slot& slot) { return slot.identity; }
    // Both halves of the identity mixed into the low bits: some hosts number
    // files in the high bits only.
    static std::size_t hash(const Key& identity) {
        std::uint64_t mixed = (identity.index ^ identity.volume * 0x9E3779B97F4A7C15ULL) *
                              0xBF58476D1CE4E5B9ULL;
        mixed ^= mixed >> 31;
        return static_cast<std::size_t>(mixed);
    }
    static constexpr std::size_t FIRST_SIZE = 16;
    static constexpr std::size_t FULLEST_QUARTERS = 3;
};

// The names handled, by the letters they hold whatever their case: where
// identities follow the name a file is looked up by (FAT and exFAT through
// FUSE), the names alone tell twins. Names of one key share a home.
struct ByLettersKey {
    std::uint64_t letters;  // twin_name_key of the name
    std::uint32_t at;       // where the name is in `names`
    bool operator==(const ByLettersKey& other) const {
        return letters == other.letters && at == other.at;
    }
};

struct ByLettersSlot {
    ByLettersKey key;
    std::uint32_t length;  // NO_NAME in a free slot
};

struct ByLettersKind {
    typedef ByLettersSlot Slot;
    typedef ByLettersKey Key;
    static bool is_free(const Slot& slot) { return slot.length == NO_NAME; }
    static Slot free_slot() { return Slot{{0, 0}, NO_NAME}; }
    static Key key_of(const Slot& slot) { return slot.key; }
    static std::size_t hash(const Key& key) {
        const std::uint64_t mixed = key.letters * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(mixed ^ (mixed >> 29));
    }
    static constexpr std::size_t FIRST_SIZE = 16;
    static constexpr std::size_t FULLEST_QUARTERS = 3;
};

// In two tables and one string, with nothing allocated per file, since the
// records of several directories of thousands of files are held while
// their files wait for workers.
struct HandledFiles {
    FlatTable<ByIdentityKind> by_identity;
    FlatTable<ByLettersKind> by_letters;
    std::string names;  // one after the other
};

// The copies under way onto a file system that takes only so many at once
// (VolumeFacts::copies_at_once), counted for the whole run.
struct CopyTurns {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
};

struct DestinationRecord {
    bool facts_known = false;
    // With the directory held open once they are known, until the record is
    // reset or goes.
    VolumeFacts facts = {true, -1};
    HandledFiles handled;
    // Workers copying files of one directory side by side share its record:
    // each function below holds this while it looks or writes.
    mutable std::mutex lock;
    // The run's count of copies under way, which the records of all its
    // directories share; the record's own where it has none.
    CopyTurns own_turns;
    CopyTurns* turns = &own_turns;

    DestinationRecord() = default;
    DestinationRecord(const DestinationRecord&) = delete;
    DestinationRecord& operator=(const DestinationRecord&) = delete;
    ~DestinationRecord();
};

// Two names that may be one file, the case of their ASCII letters aside,
// have one key; a name holding other letters shares a key with every name
// of its length that has others in the same places.
std::uint64_t twin_name_key(const char* name, std::size_t length);

// Forgets what it knows: a new destination directory begins.
void record_reset(DestinationRecord* record);
// The facts of the file system that holds `destination`, a file path:
// looked up for the first file of the directory, then remembered, the
// directory held open with them.
VolumeFacts record_facts(DestinationRecord* record, const char* destination);
// A copy into the record's directory begins, once its file system takes one
// more at once (VolumeFacts::copies_at_once, its facts known), and ends.
void record_copy_begin(DestinationRecord* record);
void record_copy_end(DestinationRecord* record);
// Notes that this run handled `destination`, the file `file` (by its
// identity where known): written, or left as its source's copy. The same
// name again changes nothing (/V writes its file again).
void record_handled(DestinationRecord* record, const FileFacts& file, const char* destination);
// True when `existing`, found at `destination`, is a file this run handled
// under another name of the directory: by its identity where known, or by
// a handled name of the same letters when the directory does not list both
// names as they are (the file system took one for the other).
bool record_holds(const DestinationRecord* record, const FileFacts& existing,
                  const char* destination);
