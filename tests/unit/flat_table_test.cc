#include "transfer/flat_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

struct Entry {
    std::uint32_t key;  // 0 in a free slot
    int value;
};

// Keys whose home is the key itself, so that tests choose the collisions,
// and the wrap from the last slot to the first.
struct EntryKind {
    typedef Entry Slot;
    typedef std::uint32_t Key;
    static bool is_free(const Entry& slot) { return slot.key == 0; }
    static Entry free_slot() { return Entry{0, 0}; }
    static std::uint32_t key_of(const Entry& slot) { return slot.key; }
    static std::size_t hash(std::uint32_t key) { return key; }
    static constexpr std::size_t FIRST_SIZE = 8;
    static constexpr std::size_t FULLEST_QUARTERS = 3;
};

void put(FlatTable<EntryKind>* table, std::uint32_t key, int value) {
    Entry* slot = flat_take(table, key);
    *slot = Entry{key, value};
}

TEST(FlatTable, FindsWhatWasPutAndNothingElse) {
    FlatTable<EntryKind> table;
    EXPECT_EQ(flat_find(table, 5), nullptr);
    put(&table, 5, 50);
    put(&table, 13, 130);  // the same home as 5 in 8 slots
    ASSERT_NE(flat_find(table, 5), nullptr);
    EXPECT_EQ(flat_find(table, 5)->value, 50);
    EXPECT_EQ(flat_find(table, 13)->value, 130);
    EXPECT_EQ(flat_find(table, 21), nullptr);
    put(&table, 5, 51);  // a key taken again keeps one slot
    EXPECT_EQ(flat_find(table, 5)->value, 51);
    EXPECT_EQ(table.used, 2u);
}

// Six keys fill 8 slots to three quarters; the seventh doubles them.
TEST(FlatTable, GrowsBeforeItIsFullerThanItsKindAllows) {
    FlatTable<EntryKind> table;
    for (std::uint32_t key = 1; key <= 6; ++key)
        put(&table, key, static_cast<int>(key));
    EXPECT_EQ(table.slots.size(), 8u);
    for (std::uint32_t key = 1; key <= 7; ++key)
        put(&table, key, static_cast<int>(key));
    EXPECT_EQ(table.slots.size(), 8u * 2);
    for (std::uint32_t key = 1; key <= 7; ++key)
        EXPECT_EQ(flat_find(table, key)->value, static_cast<int>(key));
}

// A removal moves back the entries of the same run, across the wrap, so
// that every one is still found.
TEST(FlatTable, RemovalKeepsEveryOtherKeyFound) {
    FlatTable<EntryKind> table;
    put(&table, 7, 70);    // home 7
    put(&table, 15, 150);  // home 7, wraps to 0
    put(&table, 8, 80);    // home 0, goes to 1
    put(&table, 1, 10);    // home 1, goes to 2
    flat_remove(&table, 7);
    EXPECT_EQ(flat_find(table, 7), nullptr);
    EXPECT_EQ(flat_find(table, 15)->value, 150);
    EXPECT_EQ(flat_find(table, 8)->value, 80);
    EXPECT_EQ(flat_find(table, 1)->value, 10);
    EXPECT_EQ(table.used, 3u);
}

// From a key's home to the next free slot, across the wrap: every entry
// of that home is among the slots visited.
TEST(FlatTable, AVisitFromAHomeSeesEveryEntryOfIt) {
    FlatTable<EntryKind> table;
    put(&table, 7, 70);    // home 7
    put(&table, 15, 150);  // home 7, wraps to 0
    put(&table, 8, 80);    // home 0, goes to 1
    put(&table, 23, 230);  // home 7, goes to 2
    put(&table, 4, 40);    // home 4, apart
    std::vector<std::uint32_t> seen;
    flat_visit_home(table, 7u, [&](const Entry& entry) { seen.push_back(entry.key); });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{7, 15, 8, 23}));
    seen.clear();
    flat_visit_home(FlatTable<EntryKind>(), 7u,
                    [&](const Entry& entry) { seen.push_back(entry.key); });
    EXPECT_TRUE(seen.empty());
}

TEST(FlatTable, AgreesWithAMapThroughManyChanges) {
    FlatTable<EntryKind> table;
    std::map<std::uint32_t, int> expected;
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        const std::uint32_t key = static_cast<std::uint32_t>(1 + random() % 300);
        if (expected.count(key) != 0 && random() % 2 == 0) {
            flat_remove(&table, key);
            expected.erase(key);
        } else {
            put(&table, key, step);
            expected[key] = step;
        }
    }
    EXPECT_EQ(table.used, expected.size());
    for (std::uint32_t key = 1; key <= 300; ++key) {
        const Entry* found = flat_find(table, key);
        const auto wanted = expected.find(key);
        if (wanted == expected.end()) {
            EXPECT_EQ(found, nullptr) << key;
            continue;
        }
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->value, wanted->second) << key;
    }
}

}  // namespace
