/*
 * Checks what the table hands out and how it forgets: listings of keys and entries, the printed
 * table, membership, and removal from a chain. The fixture starts each test with ht_init and ends
 * it with clear_table, since the table is one global shared by the tests. Tests that change
 * records run check_table through expect_sound before looking at counts and lookups. The arrays
 * from ht_keys and ht_entries are the caller's to release with std::free, while the key texts in
 * them stay the table's.
 */
#include "bst.h"
#include "capture.h"
#include "hashtable.h"
#include "rain.h"
#include "report_cases.h"
#include "table_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class NameTable : public ::testing::Test {
  protected:
    void SetUp() override { ht_init(); }
    void TearDown() override { clear_table(); }

    // Every change is followed by the invariant check.
    static void expect_sound() { EXPECT_EQ(check_table(), ""); }
};

std::vector<std::string> keys_of_table()
{
    // The texts are copied into strings, so the result stays valid after the array is freed and
    // the table changes.
    const char **keys = ht_keys();
    std::vector<std::string> listed(keys, keys + ht_size());
    std::free(keys);
    return listed;
}

TEST_F(NameTable, EnumeratesTheDemonstrationStationsByBucket)
{
    initStation();
    for (const Station &s : demo_stations)
        addStation(s.name, s.amount);
    expect_sound();
    EXPECT_EQ(ht_size(), 5);

    // Bucket order, not insertion or name order: the last letter moves the bucket by one, so A is
    // 57 and Z would be 82, which wraps at 77 to 5 and comes first.
    const std::vector<std::string> order = {"Station_Z", "Station_A", "Station_B", "Station_C",
                                            "Station_J"};
    const double amounts[] = {1988.9, 149.3, 150.13, 160.3, 120.23};
    EXPECT_EQ(keys_of_table(), order);

    ht_pair *entries = ht_entries();
    for (size_t i = 0; i < order.size(); i++) {
        EXPECT_EQ(entries[i].key, order[i]);
        EXPECT_STREQ(entries[i].value->item.name, order[i].c_str());
        EXPECT_EQ(entries[i].value->item.amount, amounts[i]);
        EXPECT_EQ(entries[i].value, ht_search(order[i].c_str()));
    }
    std::free(entries);

    const Captured printed = capture(print_ht_table);
    EXPECT_EQ(printed.out, "5: Station_Z\n57: Station_A\n58: Station_B\n59: Station_C\n"
                           "66: Station_J\n");
}

TEST_F(NameTable, HandsOutTheTablesOwnKeyTexts)
{
    ht_insert("Station_B", node_ref(1));
    const char **keys = ht_keys();
    ht_pair *entries = ht_entries();
    // Both sides are pointers, so this compares addresses: a listing that copied the text would
    // fail.
    EXPECT_EQ(keys[0], table[58]->key);
    EXPECT_EQ(entries[0].key, table[58]->key);
    EXPECT_EQ(entries[0].value, node_ref(1));
    std::free(keys);
    std::free(entries);
}

TEST_F(NameTable, TellsMembership)
{
    ht_insert("Station_B", node_ref(1));
    EXPECT_EQ(ht_contains_key("Station_B"), 1);
    EXPECT_EQ(ht_contains_key("station_b"), 0);
    EXPECT_EQ(ht_contains_key("Station_"), 0);
    EXPECT_EQ(ht_contains_key(""), 0);
}

TEST_F(NameTable, RemovesFromTheHeadMiddleAndEndOfAChain)
{
    const std::vector<std::string> keys = colliding_keys(12, 3);
    // The chain lists them newest first: keys[2] heads it, keys[0] ends it.
    const struct {
        const char *where;
        size_t removed;
    } cases[] = {{"end", 0}, {"middle", 1}, {"head", 2}};
    for (const auto &[where, removed] : cases) {
        // Each case needs the full chain again, as the one before removed a key from it.
        clear_table();
        for (size_t i = 0; i < keys.size(); i++)
            ht_insert(keys[i].c_str(), node_ref(static_cast<int>(i)));
        ht_insert("Station_B", node_ref(9));

        ht_delete(keys[removed].c_str());
        expect_sound();
        // Three colliding keys and Station_B make four records, less the one removed.
        EXPECT_EQ(ht_size(), 3) << where;
        EXPECT_EQ(ht_search(keys[removed].c_str()), nullptr) << where;
        EXPECT_EQ(ht_contains_key(keys[removed].c_str()), 0) << where;
        for (size_t i = 0; i < keys.size(); i++) {
            if (i == removed)
                continue;
            EXPECT_EQ(ht_search(keys[i].c_str()), node_ref(static_cast<int>(i))) << where;
        }
        EXPECT_EQ(ht_search("Station_B"), node_ref(9));

        // The key is already gone, so a second removal must leave the count at 3.
        ht_delete(keys[removed].c_str());
        expect_sound();
        EXPECT_EQ(ht_size(), 3) << "removing again changed something at the " << where;
    }
}

TEST_F(NameTable, RemovingAnAbsentKeyChangesNothing)
{
    ht_insert("Station_B", node_ref(1));
    ht_delete("Station_C");
    ht_delete("");
    expect_sound();
    EXPECT_EQ(ht_size(), 1);
    EXPECT_EQ(ht_search("Station_B"), node_ref(1));
}

TEST_F(NameTable, RemovesByItsOwnKeyText)
{
    ht_insert("Station_B", node_ref(1));
    ht_insert("Station_A", node_ref(2));
    // The argument lies inside the record being removed, so ht_delete must not read it once that
    // record is released.
    ht_delete(table[58]->key);
    expect_sound();
    EXPECT_EQ(ht_size(), 1);
    EXPECT_EQ(ht_contains_key("Station_B"), 0);
}

TEST_F(NameTable, EmptyTableHasNothingToHandOut)
{
    EXPECT_EQ(ht_size(), 0);
    const char **keys = ht_keys();
    ht_pair *entries = ht_entries();
    // Even with no records both calls give a non-null array, which is freed as usual.
    EXPECT_NE(keys, nullptr);
    EXPECT_NE(entries, nullptr);
    std::free(keys);
    std::free(entries);
    EXPECT_EQ(capture(print_ht_table).out, "");
}

TEST_F(NameTable, RemovedKeyCanBeInsertedAgain)
{
    ht_insert("Station_B", node_ref(1));
    ht_delete("Station_B");
    ht_insert("Station_B", node_ref(2));
    expect_sound();
    EXPECT_EQ(ht_size(), 1);
    EXPECT_EQ(ht_search("Station_B"), node_ref(2));
}

} // namespace
