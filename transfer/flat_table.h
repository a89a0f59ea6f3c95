// A hash table in one vector, with nothing allocated per entry: open
// addressing with linear probing in a power of two of slots, doubled before
// it gets fuller than its kind allows, a slot freed by moving back the
// entries behind it. The tables of files in flight and of files written
// hold thousands of small entries at a time.
//
// A kind of table says what a slot is and how it is keyed:
//   typedef ... Slot;  typedef ... Key;
//   static bool is_free(const Slot&);   static Slot free_slot();
//   static Key key_of(const Slot&);     static std::size_t hash(const Key&);
//   static constexpr std::size_t FIRST_SIZE;  // a power of two
//   static constexpr std::size_t FULLEST_QUARTERS;  // taken slots, in quarters
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <typename Kind>
struct FlatTable {
    std::vector<typename Kind::Slot> slots;  // none, or a power of two
    std::size_t used = 0;                    // slots taken
};

template <typename Kind>
std::size_t flat_home(const FlatTable<Kind>& table, const typename Kind::Key& key) {
    return Kind::hash(key) & (table.slots.size() - 1);
}

// The slot of `key`, or the free slot where it would go; the table has slots
// and is never full.
template <typename Kind>
std::size_t flat_slot(const FlatTable<Kind>& table, const typename Kind::Key& key) {
    std::size_t at = flat_home(table, key);
    while (!Kind::is_free(table.slots[at]) && !(Kind::key_of(table.slots[at]) == key))
        at = (at + 1) & (table.slots.size() - 1);
    return at;
}

// The taken slot of `key`, or null.
template <typename Kind>
const typename Kind::Slot* flat_find(const FlatTable<Kind>& table, const typename Kind::Key& key) {
    if (table.slots.empty())
        return nullptr;
    const typename Kind::Slot& slot = table.slots[flat_slot(table, key)];
    return Kind::is_free(slot) ? nullptr : &slot;
}

// Calls `visit` on every taken slot from the home of `key` to the next free
// slot. Where a kind hashes only a part of its key, so that several entries
// share one home, each entry whose key hashes as `key` does is among them.
template <typename Kind, typename Visit>
void flat_visit_home(const FlatTable<Kind>& table, const typename Kind::Key& key, Visit visit) {
    if (table.slots.empty())
        return;
    for (std::size_t at = flat_home(table, key); !Kind::is_free(table.slots[at]);
         at = (at + 1) & (table.slots.size() - 1))
        visit(table.slots[at]);
}

template <typename Kind>
void flat_grow(FlatTable<Kind>* table) {
    std::vector<typename Kind::Slot> old;
    old.swap(table->slots);
    table->slots.assign(old.empty() ? Kind::FIRST_SIZE : 2 * old.size(), Kind::free_slot());
    for (const typename Kind::Slot& slot : old) {
        if (!Kind::is_free(slot))
            table->slots[flat_slot(*table, Kind::key_of(slot))] = slot;
    }
}

// The slot of `key`, taken now if it was free (the caller fills it).
template <typename Kind>
typename Kind::Slot* flat_take(FlatTable<Kind>* table, const typename Kind::Key& key) {
    if (4 * (table->used + 1) > Kind::FULLEST_QUARTERS * table->slots.size())
        flat_grow(table);
    typename Kind::Slot* slot = &table->slots[flat_slot(*table, key)];
    if (Kind::is_free(*slot))
        ++table->used;
    return slot;
}

// Frees the slot of `key`, which is taken. Each entry after it, up to the
// next free slot, moves into the hole when its home does not lie between
// the hole and where it is.
template <typename Kind>
void flat_remove(FlatTable<Kind>* table, const typename Kind::Key& key) {
    const std::size_t mask = table->slots.size() - 1;
    std::size_t hole = flat_slot(*table, key);
    std::size_t at = hole;
    for (;;) {
        at = (at + 1) & mask;
        if (Kind::is_free(table->slots[at]))
            break;
        const std::size_t home = flat_home(*table, Kind::key_of(table->slots[at]));
        const bool stays = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
        if (stays)
            continue;
        table->slots[hole] = table->slots[at];
        hole = at;
    }
    table->slots[hole] = Kind::free_slot();
    --table->used;
}
