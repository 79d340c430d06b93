// Bulk insertion: the same table as one ht_insert_new after another, for any
// number of threads, into an empty table or one that already holds records;
// and rows whose keys repeat, as one ht_insert after another.
#include "bst.h"
#include "hashtable.h"
#include "hashtable_rows.h"
#include "table_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Names of many shapes: network identifiers, random bytes (high ones
// included, so that sums go negative), the empty name, and long ones.
std::vector<std::string> varied_names(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::string> names;
    for (size_t i = 0; names.size() < count; i++) {
        switch (i % 4) {
        case 0:
            names.push_back("UKMO" + std::to_string(seed) + "_" + std::to_string(i));
            break;
        case 1: {
            std::string name(1 + random() % 40, ' ');
            for (char &byte : name)
                byte = static_cast<char>(1 + random() % 255);
            names.push_back(name + std::to_string(i));
            break;
        }
        case 2:
            names.push_back(std::string(200 + random() % 2000, 'x') + std::to_string(i));
            break;
        default: {
            // Appended, not added: GCC 12 warns wrongly of overlap (-Wrestrict)
            // for a sum of strings here on 32-bit targets.
            std::string name = std::to_string(seed);
            name += '-';
            name += std::to_string(i);
            names.push_back(name);
        }
        }
    }
    return names;
}

using Listing = std::vector<std::pair<std::string, bst_node *>>;

// The whole table in enumeration order: every chain's keys and values.
Listing listing()
{
    ht_pair *pairs = ht_entries();
    Listing listed;
    for (int i = 0; i < ht_size(); i++)
        listed.emplace_back(pairs[i].key, pairs[i].value);
    std::free(pairs);
    return listed;
}

std::vector<ht_pair> pairs_of(const std::vector<std::string> &names, size_t first_value)
{
    std::vector<ht_pair> pairs;
    for (size_t i = 0; i < names.size(); i++)
        pairs.push_back(ht_pair{names[i].c_str(), node_ref((first_value + i) % 1024)});
    return pairs;
}

// The table after `before` one by one and then `added`, by ht_insert_new
// (threads 0) or by one ht_insert_new_batch with that many threads.
Listing fill(const std::vector<std::string> &before, const std::vector<std::string> &added,
             unsigned threads, bool batch)
{
    clear_table();
    for (const ht_pair &p : pairs_of(before, 0))
        ht_insert_new(p.key, p.value);
    const std::vector<ht_pair> pairs = pairs_of(added, before.size());
    if (batch) {
        ht_insert_new_batch(pairs.data(), pairs.size(), threads);
    } else {
        for (const ht_pair &p : pairs)
            ht_insert_new(p.key, p.value);
    }
    EXPECT_EQ(check_table(), "");
    return listing();
}

class Batch : public ::testing::Test {
  protected:
    void SetUp() override { ht_init(); }
    void TearDown() override { clear_table(); }
};

TEST_F(Batch, GivesTheTableOfOneInsertionAfterAnotherForAnyThreadCount)
{
    struct Case {
        size_t before, added;
    };
    // Nothing before; a few records in every bucket's first group; buckets
    // already past it; and batches too small and large enough for threads.
    const Case cases[] = {{0, 1}, {0, 300}, {200, 40}, {2000, 12000}, {0, 30000}};
    for (const Case &c : cases) {
        const std::vector<std::string> before = varied_names(c.before, 1);
        const std::vector<std::string> added = varied_names(c.added, 2);
        const Listing expected = fill(before, added, 0, false);
        ASSERT_EQ(expected.size(), c.before + c.added);
        for (const unsigned threads : {0u, 1u, 2u, 5u, 16u})
            EXPECT_EQ(fill(before, added, threads, true), expected)
                << c.before << " before, " << c.added << " added, " << threads << " threads";
    }
}

TEST_F(Batch, RecordsAreFoundRemovedAndAddedToLikeAnyOther)
{
    const std::vector<std::string> names = varied_names(20000, 3);
    const std::vector<ht_pair> pairs = pairs_of(names, 0);
    ht_insert_new_batch(pairs.data(), pairs.size(), 4);
    EXPECT_EQ(ht_size(), 20000);
    for (const std::string &absent : varied_names(2000, 4))
        EXPECT_EQ(ht_search(absent.c_str()), nullptr) << absent;
    for (size_t i = 0; i < names.size(); i += 2)
        ht_delete(names[i].c_str());
    EXPECT_EQ(ht_size(), 10000);
    ht_insert("a new key", node_ref(1));
    ht_insert(names[1].c_str(), node_ref(2)); // present: only its value changes
    EXPECT_EQ(ht_size(), 10001);
    EXPECT_EQ(ht_search(names[0].c_str()), nullptr);
    EXPECT_EQ(ht_search(names[1].c_str()), node_ref(2));
    EXPECT_EQ(ht_search(names[3].c_str()), pairs[3].value);
    EXPECT_EQ(check_table(), "");
}

// How insert_rows is handed the rows' values: pointers to their nodes, an
// array of nodes where row i's is node i, or one where it is at a place of
// its own (here the array reversed).
enum class Values { pointers, array, placed };

// The table after `before` one by one and then `rows` keyed by `keys`, by
// ht_insert (threads 0) or by one insert_rows with that many threads, the
// values handed over as `given` says.
Listing fill_rows(const std::vector<std::string> &before, const std::vector<std::string> &keys,
                  std::vector<bst_node> &nodes, unsigned threads, Values given)
{
    clear_table();
    for (const ht_pair &p : pairs_of(before, 0))
        ht_insert(p.key, p.value);
    std::vector<const char *> texts;
    std::vector<tessarn_table::row_value> values;
    std::vector<uint32_t> places;
    for (size_t i = 0; i < keys.size(); i++) {
        texts.push_back(keys[i].c_str());
        places.push_back(static_cast<uint32_t>(given == Values::placed ? keys.size() - 1 - i : i));
        values.push_back(tessarn_table::row_value{&nodes[places[i]]});
    }
    if (threads == 0) {
        for (size_t i = 0; i < keys.size(); i++)
            ht_insert(texts[i], values[i].node);
    } else {
        tessarn_table::insert_rows(
            tessarn_table::keyed_rows{{texts.data(), nullptr, nullptr},
                                      given == Values::pointers ? nullptr : nodes.data(),
                                      values.data(),
                                      keys.size(),
                                      given == Values::placed ? places.data() : nullptr,
                                      false},
            threads);
    }
    EXPECT_EQ(check_table(), "");
    return listing();
}

TEST_F(Batch, RowsOfRepeatedKeysGiveTheTableOfOneInsertionAfterAnother)
{
    struct Case {
        size_t before, rows, pool; // rows' keys drawn from `pool` names, before's among them
    };
    // A few keys repeated throughout (each bucket's index built again for
    // its few records); many keys, some repeated; repeats of keys already in
    // first groups and in hashed groups; none repeated.
    const Case cases[] = {
        {0, 30000, 12}, {0, 30000, 20000}, {40, 3000, 300}, {2000, 12000, 6000}, {0, 5000, 0}};
    for (const Case &c : cases) {
        const std::vector<std::string> before = varied_names(c.before, 5);
        std::vector<std::string> pool = varied_names(c.pool, 6);
        pool.insert(pool.end(), before.begin(), before.end());
        std::mt19937 random(static_cast<unsigned>(c.rows + c.pool));
        std::vector<std::string> keys =
            c.pool ? std::vector<std::string>{} : varied_names(c.rows, 7);
        while (keys.size() < c.rows)
            keys.push_back(pool[random() % pool.size()]);
        std::vector<bst_node> nodes(keys.size());
        for (const Values given : {Values::pointers, Values::array, Values::placed}) {
            const Listing expected = fill_rows(before, keys, nodes, 0, given);
            for (const unsigned threads : {1u, 2u, 5u, 16u})
                EXPECT_EQ(fill_rows(before, keys, nodes, threads, given), expected)
                    << c.before << " before, " << c.rows << " rows of " << c.pool << " keys, "
                    << threads << " threads, values given as " << static_cast<int>(given);
        }
    }
}

// Removals leave overflow bits behind them, so a group may have room and
// still send a search on: a batch into the groups as they are (it fits in
// their room) must then still find the keys that lie further on.
TEST_F(Batch, RowsAfterRemovalsFindTheKeysStillInTheTable)
{
    const std::vector<std::string> names = varied_names(40000, 8);
    std::vector<const char *> rows; // every key left, then a few removed ones
    for (size_t i = 1; i < names.size(); i += 2)
        rows.push_back(names[i].c_str());
    for (size_t i = 0; i < 2000; i += 2)
        rows.push_back(names[i].c_str());
    std::vector<bst_node> nodes(rows.size());
    std::vector<tessarn_table::row_value> values;
    for (bst_node &node : nodes)
        values.push_back(tessarn_table::row_value{&node});
    const auto after_removals = [&](unsigned threads) {
        clear_table();
        const std::vector<ht_pair> pairs = pairs_of(names, 0);
        ht_insert_new_batch(pairs.data(), pairs.size(), 4);
        for (size_t i = 0; i < names.size(); i += 2)
            ht_delete(names[i].c_str());
        if (threads == 0) {
            for (size_t i = 0; i < rows.size(); i++)
                ht_insert(rows[i], values[i].node);
        } else {
            tessarn_table::insert_rows(tessarn_table::keyed_rows{{rows.data(), nullptr, nullptr},
                                                                 nullptr,
                                                                 values.data(),
                                                                 rows.size(),
                                                                 nullptr,
                                                                 false},
                                       threads);
        }
        EXPECT_EQ(check_table(), "");
        return listing();
    };
    const Listing expected = after_removals(0);
    ASSERT_EQ(expected.size(), names.size() / 2 + 1000);
    for (const unsigned threads : {1u, 5u})
        EXPECT_EQ(after_removals(threads), expected) << threads << " threads";
}

TEST_F(Batch, OfNothingChangesNothing)
{
    ht_insert("Station_B", node_ref(1));
    ht_insert_new_batch(nullptr, 0, 8);
    EXPECT_EQ(listing(), (Listing{{"Station_B", node_ref(1)}}));
}

} // namespace
