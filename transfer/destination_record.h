// What a copy learns of one destination directory while it fills it: the
// facts of its file system, looked up once, and the files this run has
// written, there and in every other destination directory, so that no two
// sources of one run end in the same file (on a file system that ignores
// case, A.TXT and a.txt are one file; a hard link or a directory link gives
// one file two paths). Plain data behind these few functions: copies
// running side by side can share one record under one lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/volume.h"
#include "transfer/file_identity.h"
#include "transfer/flat_table.h"

// The files written, by identity, with the destination path that wrote
// each: in one table and one string, with nothing allocated per file,
// since the records of several directories of thousands of files are held
// while their files wait for workers.
struct WrittenSlot {
    FileIdentity identity;
    std::uint32_t name_at;      // in `names`
    std::uint32_t name_length;  // NO_NAME in a free slot
};
constexpr std::uint32_t NO_NAME = 0xFFFFFFFF;

struct WrittenSlotKind {
    typedef WrittenSlot Slot;
    typedef FileIdentity Key;
    static bool is_free(const WrittenSlot& slot) { return slot.name_length == NO_NAME; }
    static WrittenSlot free_slot() { return WrittenSlot{{0, 0}, 0, NO_NAME}; }
    static FileIdentity key_of(const WrittenSlot& slot) { return slot.identity; }
    // Both halves of the identity mixed into the low bits: some hosts number
    // files in the high bits only.
    static std::size_t hash(const FileIdentity& identity) {
        std::uint64_t mixed = (identity.index ^ identity.volume * 0x9E3779B97F4A7C15ULL) *
                              0xBF58476D1CE4E5B9ULL;
        mixed ^= mixed >> 31;
        return static_cast<std::size_t>(mixed);
    }
    static constexpr std::size_t FIRST_SIZE = 16;
    static constexpr std::size_t FULLEST_QUARTERS = 3;
};

struct WrittenFiles {
    FlatTable<WrittenSlotKind> slots;
    std::string names;  // one after the other
};

struct DestinationRecord {
    bool facts_known = false;
    // With the directory held open once they are known, until the record is
    // reset or goes.
    VolumeFacts facts = {true, -1};
    // The run made the directory: nothing stood in it before, and a name
    // that the run has not written there is free, where names are exact.
    // Set before any of its files is copied.
    bool directory_new = false;
    // Each file written, with the destination path that wrote it: the same
    // path may write its file again (/V does).
    WrittenFiles written;
    // The record of the files the whole run wrote, when this directory's
    // record is one of a run's: its files are noted there, in place of
    // `written`, so that a file that two directories reach is seen from
    // both. Null: the record keeps its own.
    DestinationRecord* run_files = nullptr;
    // Where the file system is not one known to number its files for good,
    // the length and time each copy was left with, keyed by both.
    std::unordered_multimap<std::uint64_t, std::string> stamps;
    // Workers copying files of one directory side by side share its record:
    // each function below holds this while it looks or writes.
    mutable std::mutex lock;
    // The copies under way onto a file system that takes only so many at
    // once (VolumeFacts::copies_at_once), counted in the run's record.
    int copies_running = 0;
    std::condition_variable copy_ended;

    DestinationRecord() = default;
    DestinationRecord(const DestinationRecord&) = delete;
    DestinationRecord& operator=(const DestinationRecord&) = delete;
    ~DestinationRecord();
};

// Forgets what it knows of its directory and the files it holds itself: a
// new destination directory begins. The run's files stay.
void record_reset(DestinationRecord* record);
// The facts of the file system that holds `destination`, a file path:
// looked up for the first file of the directory, then remembered, the
// directory held open with them.
VolumeFacts record_facts(DestinationRecord* record, const char* destination);
void record_written(DestinationRecord* record, const FileFacts& file, const char* destination);
// The length and time a copy was left with, as a status call saw them.
void record_stamp(DestinationRecord* record, const FileFacts& file, const char* destination);
// True when `existing`, found at `destination`, is a file this run wrote
// for another destination path, in any directory: by its identity, or, where identities may
// follow the name a file is looked up by, by its length and time together
// with the file system's own word that `destination` is not an entry of
// that very name but another's.
// A copy into the record's directory begins, once its file system takes one
// more at once (VolumeFacts::copies_at_once, its facts known), and ends.
void record_copy_begin(DestinationRecord* record);
void record_copy_end(DestinationRecord* record);
// True when nothing stands at `destination` but what this run may have
// written there since: the directory is new and its names exact (`volume`,
// as record_facts gave it), so no look at the name is needed before the
// copy takes it.
bool record_name_free(const DestinationRecord* record, const VolumeFacts& volume);
bool record_holds(const DestinationRecord* record, const FileFacts& existing,
                  const char* destination);
