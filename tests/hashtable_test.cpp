#include "bst.h"
#include "hashtable.h"
#include "table_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

class HashTable : public ::testing::Test {
  protected:
    void SetUp() override { ht_init(); }
    void TearDown() override
    {
        EXPECT_EQ(check_table(), "");
        clear_table();
    }
};

TEST_F(HashTable, PlacesKeysInTheirBuckets)
{
    struct Case {
        std::string key;
        int bucket;
    };
    const Case cases[] = {
        {"abc", 50},
        {"Station_J", 66},
        {"Station_B", 58},
        {"Station_Z", 5},
        {"Station_A", 57},
        {"Station_C", 59},
        {"", 0},                  // the empty key
        {"abcde", 13},            // the fifth byte is added unshifted again
        {"\xff", 76},             // sum -1: a negative remainder is lifted by 77
        {"\x80", 26},             // sum -128
        {"a\xff", 72},            // 97 - 256 = -159
        {"\xff\x01", 24},         // a high byte with a non-negative sum: 255
        {"\xff\xff\xff\xff", 48}, // -1 - 256 - 65536 - 16777216
        // long keys, whose groups' weight passes 2^32 and wraps in 32 bits
        {std::string(1024, 'a'), 24},
        {std::string(1025, 'a'), 44},
        {std::string(100000, 'a'), 53},
    };
    int i = 0;
    for (const Case &c : cases) {
        ht_insert(c.key.c_str(), node_ref(i++));
        EXPECT_EQ(bucket_holding(c.key.c_str()), c.bucket)
            << "key " << testing::PrintToString(c.key);
        EXPECT_EQ(expected_bucket(c.key), c.bucket) << "the checker disagrees";
    }
}

// The sum is taken several bytes at a time; its tail, its word blocks and the
// carry of high bytes must give the byte-by-byte bucket at every length.
TEST_F(HashTable, BucketsAgreeWithTheByteSumAtEveryLength)
{
    std::mt19937 random(7);
    std::vector<size_t> lengths;
    for (size_t length = 1; length <= 80; length++)
        lengths.push_back(length);
    for (size_t length :
         {1023u, 1024u, 1025u, 2031u, 2039u, 2040u, 2041u, 2048u, 4080u, 4087u, 4100u, 100000u})
        lengths.push_back(length);
    size_t i = 0;
    for (size_t length : lengths)
        for (const bool all_high : {false, true}) {
            std::string key(length, '\xff');
            if (!all_high)
                for (char &byte : key)
                    byte = static_cast<char>(1 + random() % 255);
            ht_insert(key.c_str(), node_ref(i++));
            EXPECT_EQ(bucket_holding(key.c_str()), expected_bucket(key))
                << "length " << length << (all_high ? ", every byte 0xFF" : "");
        }
}

// A big bucket's index is built again after many removals; every key stays
// found and every removed one absent, through removals and new insertions.
TEST_F(HashTable, ABucketEmptiedAndRefilledKeepsItsKeysFound)
{
    const std::vector<std::string> keys = colliding_keys(5, 400);
    for (size_t round = 0; round < 3; round++) {
        for (size_t i = 0; i < keys.size(); i++)
            if (!ht_contains_key(keys[i].c_str()))
                ht_insert(keys[i].c_str(), node_ref(i));
        for (size_t i = 0; i < keys.size(); i++)
            if (i % 40 != round)
                ht_delete(keys[i].c_str());
        for (size_t i = 0; i < keys.size(); i++)
            EXPECT_EQ(ht_search(keys[i].c_str()), i % 40 == round ? node_ref(i) : nullptr)
                << "round " << round << ", key " << keys[i];
        EXPECT_EQ(check_table(), "");
    }
}

TEST_F(HashTable, NewRecordsGoToTheHeadOfTheirChain)
{
    const std::vector<std::string> colliding = colliding_keys(50, 3);
    ht_insert("abc", node_ref(0));
    for (size_t i = 0; i < colliding.size(); i++)
        ht_insert(colliding[i].c_str(), node_ref(1 + static_cast<int>(i)));
    EXPECT_EQ(chain_keys(50),
              (std::vector<std::string>{colliding[2], colliding[1], colliding[0], "abc"}));
    for (size_t i = 0; i < colliding.size(); i++)
        EXPECT_EQ(ht_search(colliding[i].c_str()), node_ref(1 + static_cast<int>(i)));
    EXPECT_EQ(ht_search("abc"), node_ref(0));
}

TEST_F(HashTable, ReplacingAValueKeepsTheCountAndTheRecord)
{
    ht_insert("Station_B", node_ref(1));
    ht_insert("Station_A", node_ref(2));
    const ht_entry *record = table[58];
    ht_insert("Station_B", node_ref(3));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(table[58], record);
    EXPECT_EQ(record->next, nullptr);
    EXPECT_EQ(ht_search("Station_B"), node_ref(3));
    EXPECT_EQ(ht_search("Station_A"), node_ref(2));
}

TEST_F(HashTable, CopiesTheKey)
{
    char key[] = "Station_B";
    ht_insert(key, node_ref(1));
    EXPECT_NE(table[58]->key, key);
    key[8] = 'X';
    EXPECT_STREQ(table[58]->key, "Station_B");
    EXPECT_EQ(ht_search("Station_B"), node_ref(1));
    EXPECT_EQ(ht_search(key), nullptr);
}

TEST_F(HashTable, KeysDifferingInCaseAreDistinct)
{
    ht_insert("station_b", node_ref(1));
    ht_insert("Station_B", node_ref(2));
    ht_insert("STATION_B", node_ref(3));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ht_search("station_b"), node_ref(1));
    EXPECT_EQ(ht_search("Station_B"), node_ref(2));
    EXPECT_EQ(ht_search("STATION_B"), node_ref(3));
}

TEST_F(HashTable, TellsApartKeysThatArePrefixesOrDifferInTheLastByte)
{
    // Every length from 0 to 40 crosses each width the comparison works in;
    // thousands of such keys share buckets, so all of them meet each other.
    std::vector<std::string> keys;
    for (size_t length = 0; length <= 40; length++)
        for (int last = 1; last < 256; last += 18) {
            std::string key(length, 'k');
            if (length > 0)
                key.back() = static_cast<char>(last);
            if (length > 0 || last == 1)
                keys.push_back(key);
        }
    for (size_t i = 0; i < keys.size(); i++)
        ht_insert(keys[i].c_str(), node_ref(i));
    EXPECT_EQ(n, static_cast<int32_t>(keys.size()));
    for (size_t i = 0; i < keys.size(); i++)
        EXPECT_EQ(ht_search(keys[i].c_str()), node_ref(i)) << testing::PrintToString(keys[i]);
    EXPECT_EQ(ht_search(std::string(41, 'k').c_str()), nullptr);
}

// Keys whose sums agree share a bucket and a tag, so only the byte compare
// tells them apart: a byte one up and the byte four on one down (the same
// weight in the sum) make such a key, wherever they lie in a key of up to
// 40 bytes; the same change the other way round is absent.
TEST_F(HashTable, TellsApartKeysOfOneSumThatDifferAnywhere)
{
    for (size_t length = 5; length <= 40; length++)
        for (size_t at = 0; at + 4 < length; at++) {
            clear_table();
            const std::string base(length, 'm');
            std::string up = base, down = base;
            up[at]++, up[at + 4]--;
            down[at]--, down[at + 4]++;
            ht_insert(base.c_str(), node_ref(0));
            ht_insert(up.c_str(), node_ref(1));
            EXPECT_EQ(ht_search(base.c_str()), node_ref(0)) << "length " << length << ", at " << at;
            EXPECT_EQ(ht_search(up.c_str()), node_ref(1)) << "length " << length << ", at " << at;
            EXPECT_EQ(ht_search(down.c_str()), nullptr) << "length " << length << ", at " << at;
        }
}

TEST_F(HashTable, AbsentKeysAreNull)
{
    EXPECT_EQ(ht_search("Station_B"), nullptr);
    ht_insert("Station_B", node_ref(1));
    EXPECT_EQ(ht_search("Station_C"), nullptr);
    EXPECT_EQ(ht_search(""), nullptr);
    ht_init();
    EXPECT_EQ(ht_search("Station_B"), nullptr);
    EXPECT_EQ(n, 0);
}

// A batch of lookups finds what each lookup would, in a table whose buckets
// index their records in their first group or in hashed groups, with keys of
// one bucket sharing tags (so the record a lookup guesses early is often
// another's), absent keys among them, keys repeated, and batches shorter and
// longer than the distance the lookups run ahead.
TEST_F(HashTable, ABatchOfLookupsFindsWhatEachLookupFinds)
{
    std::mt19937 random(11);
    for (const size_t stored : {size_t{0}, size_t{60}, size_t{30000}}) {
        clear_table();
        std::vector<std::string> keys = colliding_keys(40, 800);
        for (size_t i = 0; i < stored; i++)
            keys.push_back("ID" + std::to_string(i * 7919));
        std::vector<bst_node> nodes(keys.size()); // a value of its own for each key
        for (size_t i = 0; i < keys.size(); i++)
            if (i % 2 == 0 && (i < 800 ? stored > 0 : true)) // the rest stay absent
                ht_insert(keys[i].c_str(), &nodes[i]);
        ASSERT_EQ(check_table(), "");
        for (const size_t count : {size_t{0}, size_t{1}, size_t{31}, size_t{33}, size_t{5000}}) {
            std::vector<const char *> probes;
            for (size_t i = 0; i < count; i++)
                probes.push_back(keys[random() % keys.size()].c_str());
            bst_node unset{};
            std::vector<bst_node *> found(count, &unset);
            ht_search_batch(probes.data(), count, found.data());
            for (size_t i = 0; i < count; i++)
                ASSERT_EQ(found[i], ht_search(probes[i]))
                    << stored << " stored, batch of " << count << ", key " << probes[i];
        }
    }
}

// Each class of key lengths has its own lookup path, beyond the first seven
// records of a bucket too, and high bytes give negative sums: keys of one
// bucket at each length must be found with their values, and keys of the
// same shape never inserted must not.
TEST_F(HashTable, FindsKeysOfEveryLengthInAFullBucket)
{
    const int bucket = 23;
    for (const size_t length : {5u, 16u, 17u, 24u, 32u, 33u, 300u})
        for (const char fill : {'x', '\xe9'}) {
            clear_table();
            std::vector<std::string> keys;
            for (int i = 0; keys.size() < 20; i++) {
                std::string key = std::to_string(i);
                key.resize(length, fill);
                if (expected_bucket(key) == bucket)
                    keys.push_back(key);
            }
            for (size_t i = 0; i < 12; i++) // the rest stay absent
                ht_insert(keys[i].c_str(), node_ref(i));
            ASSERT_EQ(check_table(), "");
            for (size_t i = 0; i < keys.size(); i++) {
                EXPECT_EQ(ht_search(keys[i].c_str()), i < 12 ? node_ref(i) : nullptr)
                    << "length " << length << ", key " << i;
                EXPECT_EQ(ht_contains_key(keys[i].c_str()), i < 12 ? 1 : 0);
            }
        }
}

// Hundreds of keys in one bucket fill many index groups, and many of them
// share a tag byte: every lookup and removal must still find exactly its key,
// and the chain must keep its order when holes are filled from the back.
TEST_F(HashTable, KeepsALongBucketSoundThroughInsertsAndRemovals)
{
    const std::vector<std::string> keys = colliding_keys(40, 400);
    for (size_t i = 0; i < keys.size(); i++)
        ht_insert(keys[i].c_str(), node_ref(i));
    ASSERT_EQ(check_table(), "");
    std::vector<std::string> chain(keys.rbegin(), keys.rend()); // newest first
    std::mt19937 random(3);
    for (int round = 0; round < 200; round++) {
        const size_t doomed = random() % chain.size();
        ht_delete(chain[doomed].c_str());
        EXPECT_EQ(ht_search(chain[doomed].c_str()), nullptr) << chain[doomed];
        chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(doomed));
        ASSERT_EQ(check_table(), "") << "after removing round " << round;
    }
    EXPECT_EQ(chain_keys(40), chain);
    for (size_t i = 0; i < keys.size(); i++) {
        const bool kept = std::find(chain.begin(), chain.end(), keys[i]) != chain.end();
        EXPECT_EQ(ht_search(keys[i].c_str()), kept ? node_ref(i) : nullptr) << keys[i];
    }
}

// Deletions among single insertions and batches, past the size where one
// index serves the whole table and back: after each step every chain holds
// its keys newest first, as a model of the chains says, and the index and the
// links that deletions keep agree with the chains.
TEST_F(HashTable, DeletionsAmongInsertionsAndBatchesKeepEveryChainInItsOrder)
{
    std::vector<std::vector<std::string>> model(HT_BUCKET_COUNT); // newest first
    std::vector<std::string> present;
    std::mt19937 random(11);
    size_t made = 0;
    const auto new_key = [&made] { return std::to_string(made++) + "k"; };
    const auto expect_model = [&](const char *after) {
        ASSERT_EQ(check_table(), "") << after;
        for (int bucket = 0; bucket < HT_BUCKET_COUNT; bucket++)
            ASSERT_EQ(chain_keys(bucket), model[bucket]) << after << ", bucket " << bucket;
    };
    const auto add_to_model = [&](const std::string &key) {
        auto &chain = model[expected_bucket(key)];
        chain.insert(chain.begin(), key);
        present.push_back(key);
    };
    const auto remove_at = [&](size_t i) {
        const std::string key = present[i];
        ht_delete(key.c_str());
        EXPECT_EQ(ht_search(key.c_str()), nullptr) << key;
        auto &chain = model[expected_bucket(key)];
        chain.erase(std::find(chain.begin(), chain.end(), key));
        present[i] = present.back();
        present.pop_back();
    };
    for (int step = 0; step < 6000; step++) {
        const unsigned op = random() % 10;
        if (op < 4 || present.empty()) {
            const std::string key = new_key();
            ht_insert(key.c_str(), node_ref(made % 1024));
            add_to_model(key);
        } else if (op == 4) {
            std::vector<std::string> keys;
            for (unsigned i = random() % 300; i > 0; i--)
                keys.push_back(new_key());
            std::vector<ht_pair> pairs;
            for (const std::string &key : keys)
                pairs.push_back(ht_pair{key.c_str(), node_ref(made % 1024)});
            ht_insert_new_batch(pairs.data(), pairs.size(), 4);
            for (const std::string &key : keys)
                add_to_model(key);
        } else if (op < 9) {
            remove_at(random() % present.size());
        } else {
            ht_delete("absent");
        }
        if (step % 100 == 0)
            expect_model("a step");
    }
    expect_model("the steps");
    EXPECT_GT(present.size(), size_t{1024}); // the whole table's index served
    while (!present.empty())
        remove_at(random() % present.size());
    expect_model("removing every key");
    EXPECT_EQ(ht_size(), 0);
}

// The checker compares the table's private index with its chains: a record
// unlinked behind the table's back, with n lowered to match, leaves every
// chain sound, but its bucket's index still holds it, whether the bucket
// indexes its records in its first group (3) or in hashed groups (40).
TEST_F(HashTable, TheCheckerFindsARecordUnlinkedBehindTheIndex)
{
    for (const size_t count : {3u, 40u}) {
        clear_table();
        const int bucket = 12;
        const std::vector<std::string> keys = colliding_keys(bucket, count);
        for (size_t i = 0; i < keys.size(); i++)
            ht_insert(keys[i].c_str(), node_ref(i));
        ASSERT_EQ(check_table(), "");
        ht_entry *before = table[bucket];
        ht_entry *unlinked = before->next;
        before->next = unlinked->next;
        n--;
        EXPECT_EQ(check_table().rfind("index: ", 0), 0u) << count << " records";
        before->next = unlinked; // put back for the teardown
        n++;
        EXPECT_EQ(check_table(), "") << count << " records";
    }
}

// Once a deletion has made the links beside the chains, the checker compares
// them too: two records swapped behind the table's back leave every chain
// sound and the index agreeing with them, but not the links, in a bucket's
// own hashed groups (40 records) as in the whole table's index (1,100).
TEST_F(HashTable, TheCheckerFindsChainsReorderedBehindTheLinks)
{
    for (const size_t count : {40u, 1100u}) {
        clear_table();
        const int bucket = 30;
        const std::vector<std::string> keys = colliding_keys(bucket, count);
        for (size_t i = 0; i < keys.size(); i++)
            ht_insert(keys[i].c_str(), node_ref(i % 1024));
        ht_delete(keys[count / 2].c_str()); // makes the links
        ASSERT_EQ(check_table(), "");
        ht_entry *first = table[bucket];
        ht_entry *second = first->next;
        first->next = second->next;
        second->next = first;
        table[bucket] = second;
        EXPECT_NE(check_table().find("link"), std::string::npos) << count << " records";
        second->next = first->next; // put back for the teardown
        first->next = second;
        table[bucket] = first;
        EXPECT_EQ(check_table(), "") << count << " records";
    }
}

} // namespace
