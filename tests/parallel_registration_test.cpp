// addStationsInParallel on several threads against one thread: on batches
// large enough that every step is split between threads, the tree's links,
// its in-order sequence, the table's records in enumeration order and the
// reports must be the same for every thread count.
#include "bst.h"
#include "hashtable.h"
#include "rain.h"
#include "table_check.h"
#include "tree_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rows {
    std::vector<std::string> texts; // each row's own text, so a name reference tells its row
    std::vector<double> amounts;
};

// A node's place in the tree: itself and its three links, each as the row text
// it refers to (null for no node), so that two registrations compare exactly.
struct Links {
    const char *node, *parent, *left, *right;
    bool operator==(const Links &) const = default;
};

const char *name_of(const bst_node *node)
{
    return node ? node->item.name : nullptr;
}

struct Registered {
    std::vector<Links> tree;                                 // in order
    std::vector<std::pair<std::string, const char *>> table; // key, its node's name reference
    std::vector<const char *> reports;                       // names listed for sampled stations
    bool operator==(const Registered &) const = default;
};

void collect(const near_station *station, void *context)
{
    static_cast<std::vector<const char *> *>(context)->push_back(station->name);
}

const bst_node *root_of(const bst_node *node)
{
    while (node && node->parent)
        node = node->parent;
    return node;
}

Registered observe(const Rows &rows)
{
    Registered seen;
    ht_pair *pairs = ht_entries();
    for (int i = 0; i < ht_size(); i++)
        seen.table.emplace_back(pairs[i].key, pairs[i].value->item.name);
    const bst_node *root = root_of(ht_size() ? pairs[0].value : nullptr);
    std::free(pairs);
    for (const bst_node *node : in_order_nodes(root))
        seen.tree.push_back(
            Links{name_of(node), name_of(node->parent), name_of(node->left), name_of(node->right)});
    for (size_t i = 0; i < rows.texts.size(); i += rows.texts.size() / 20 + 1) {
        EXPECT_EQ(visitNearStations(rows.texts[i].c_str(), 0.25, nullptr, collect, &seen.reports),
                  1);
        seen.reports.push_back(nullptr); // the end of one report
    }
    return seen;
}

Registered register_rows(const Rows &before, const Rows &rows, unsigned threads)
{
    initStation();
    for (size_t i = 0; i < before.texts.size(); i++)
        addStation(before.texts[i].c_str(), before.amounts[i]);
    std::vector<const char *> names;
    for (const std::string &text : rows.texts)
        names.push_back(text.c_str());
    addStationsInParallel(names.data(), rows.amounts.data(), names.size(), threads);
    EXPECT_EQ(check_table(), "");
    return observe(rows);
}

// Rows whose names repeat (one in `repeat_every`) and whose amounts come from
// `draw`.
template <typename Draw> Rows rows_of(size_t count, size_t repeat_every, Draw draw)
{
    std::mt19937_64 rng(count + repeat_every);
    std::uniform_int_distribution<size_t> earlier(0, count);
    Rows rows;
    for (size_t i = 0; i < count; i++) {
        const size_t id = repeat_every && i % repeat_every == 0 ? earlier(rng) % (i + 1) : i;
        rows.texts.push_back(std::to_string(id).insert(0, 1, 'S'));
        rows.amounts.push_back(draw(rng, i));
    }
    return rows;
}

struct Case {
    const char *what;
    Rows before, rows;
};

std::vector<Case> cases()
{
    constexpr size_t count = 30000;
    std::vector<Case> all;
    all.push_back(
        {"random tenths, repeated names", {}, rows_of(count, 7, [](std::mt19937_64 &rng, size_t) {
             return static_cast<double>(rng() % 10001) / 10;
         })});
    all.push_back(
        {"doubles of every sign and size", {}, rows_of(count, 0, [](std::mt19937_64 &rng, size_t) {
             const double magnitude =
                 std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150);
             return rng() % 2 ? -magnitude : magnitude;
         })});
    all.push_back({"a dry day, with -0", {}, rows_of(count, 13, [](std::mt19937_64 &rng, size_t) {
                       const uint64_t draw = rng() % 100;
                       return draw < 55 ? 0.0 : draw < 60 ? -0.0 : static_cast<double>(draw) / 10;
                   })});
    // More distinct amounts than the ranks take, on a decimal grid: blocks
    // of tenths and of hundredths, or one amount on no grid at all.
    all.push_back(
        {"tenths over a wide span", {}, rows_of(count, 0, [](std::mt19937_64 &rng, size_t) {
             return static_cast<double>(rng() % 400001) / 10 - 20000;
         })});
    all.push_back(
        {"tenths, then hundredths", {}, rows_of(count, 0, [](std::mt19937_64 &rng, size_t i) {
             return static_cast<double>(rng() % 400001) / (i < count / 2 ? 10 : 100);
         })});
    all.push_back({"tenths and a third", {}, rows_of(count, 0, [](std::mt19937_64 &rng, size_t i) {
                       return i == count - 10 ? 1.0 / 3 : static_cast<double>(rng() % 400001) / 10;
                   })});
    all.push_back({"sorted", {}, rows_of(count, 0, [](std::mt19937_64 &, size_t i) {
                       return static_cast<double>(i / 3);
                   })});
    all.push_back(
        {"one amount", {}, rows_of(count, 5, [](std::mt19937_64 &, size_t) { return 2.5; })});
    Rows before = rows_of(
        300, 0, [](std::mt19937_64 &rng, size_t) { return static_cast<double>(rng() % 100); });
    for (std::string &text : before.texts)
        text.insert(0, 1, 'B');
    all.push_back(
        {"into a filled registry", before, rows_of(count / 4, 9, [](std::mt19937_64 &rng, size_t) {
             return static_cast<double>(rng() % 300) / 2;
         })});
    all.push_back({"with a NaN", {}, rows_of(count / 4, 0, [](std::mt19937_64 &rng, size_t i) {
                       return i == 100 ? NAN : static_cast<double>(rng() % 50);
                   })});
    return all;
}

TEST(ParallelRegistration, IsTheSameOnEveryNumberOfThreads)
{
    for (const Case &c : cases()) {
        const Registered alone = register_rows(c.before, c.rows, 1);
        ASSERT_FALSE(alone.tree.empty()) << c.what;
        for (unsigned threads : {0u, 2u, 3u, 8u, 64u})
            EXPECT_TRUE(register_rows(c.before, c.rows, threads) == alone)
                << c.what << " on " << threads << " threads differs from one thread";
    }
    initStation();
}

TEST(ParallelRegistration, OnOneThreadIsAddStations)
{
    const Case c = cases()[0];
    const Registered parallel = register_rows(c.before, c.rows, 1);
    initStation();
    std::vector<const char *> names;
    for (const std::string &text : c.rows.texts)
        names.push_back(text.c_str());
    addStations(names.data(), c.rows.amounts.data(), names.size());
    EXPECT_TRUE(observe(c.rows) == parallel);
    initStation();
}

// Names given as offsets into one text register as the same names given
// as references: the text holds the rows' names in reverse row order, a
// repeated name once, so that offsets neither follow the rows nor differ.
TEST(ParallelRegistration, NamesInOneTextAreTheNamesTheyStandFor)
{
    for (const Case &c : cases()) {
        std::string text;
        std::vector<uint32_t> offsets(c.rows.texts.size());
        std::map<std::string, uint32_t> placed;
        for (size_t i = c.rows.texts.size(); i-- > 0;) {
            const auto [at, added] =
                placed.try_emplace(c.rows.texts[i], static_cast<uint32_t>(text.size()));
            if (added)
                text.append(c.rows.texts[i]).push_back('\0');
            offsets[i] = at->second;
        }
        for (unsigned threads : {1u, 8u}) {
            initStation();
            for (size_t i = 0; i < c.before.texts.size(); i++)
                addStation(c.before.texts[i].c_str(), c.before.amounts[i]);
            std::vector<const char *> names;
            for (const uint32_t offset : offsets)
                names.push_back(text.data() + offset);
            addStationsInParallel(names.data(), c.rows.amounts.data(), names.size(), threads);
            const Registered referred = observe(c.rows);
            initStation();
            for (size_t i = 0; i < c.before.texts.size(); i++)
                addStation(c.before.texts[i].c_str(), c.before.amounts[i]);
            addStationsFromText(text.data(), offsets.data(), c.rows.amounts.data(), offsets.size(),
                                threads);
            EXPECT_EQ(check_table(), "");
            EXPECT_TRUE(observe(c.rows) == referred) << c.what << " on " << threads << " threads";
        }
    }
    initStation();
}

// The table's buckets are filled a group at a time, which must give each
// chain the order of one-by-one registration for keys of every byte (high
// bytes make negative sums) and of every length.
TEST(ParallelRegistration, StoresNamesOfEveryByteAndLengthAsOneByOne)
{
    std::mt19937_64 rng(23);
    Rows rows;
    for (size_t i = 0; i < 20000; i++) {
        std::string name(i % 500 == 0 ? 1100 + i % 7 : 1 + rng() % 30, 'x');
        for (char &c : name)
            c = static_cast<char>(1 + rng() % 255);
        rows.texts.push_back(i % 9 == 0 && i > 0 ? rows.texts[rng() % i] : name);
        rows.amounts.push_back(static_cast<double>(rng() % 1000) / 4);
    }
    initStation();
    for (size_t i = 0; i < rows.texts.size(); i++)
        addStation(rows.texts[i].c_str(), rows.amounts[i]);
    std::vector<std::pair<std::string, const char *>> one_by_one;
    ht_pair *pairs = ht_entries();
    for (int i = 0; i < ht_size(); i++)
        one_by_one.emplace_back(pairs[i].key, pairs[i].value->item.name);
    std::free(pairs);
    for (unsigned threads : {1u, 8u})
        EXPECT_TRUE(register_rows(Rows{}, rows, threads).table == one_by_one)
            << "the table's records on " << threads << " threads differ from one by one";
    initStation();
}

// A batch large enough that the table's records and its buckets' indexes lie
// in pages of their own, taken from the sort's arrays once the tree is
// linked: every name is found at its node, and buckets that outgrow their
// index afterwards, one name at a time, move to new pages.
TEST(ParallelRegistration, ALargeBatchKeepsEveryNameFindableAsItGrows)
{
    const Rows rows = rows_of(800000, 0, [](std::mt19937_64 &rng, size_t) {
        return static_cast<double>(rng() % 100000000) / 1000;
    });
    register_rows(Rows{}, rows, 4);
    EXPECT_EQ(check_table(), "");
    size_t lost = 0;
    for (size_t i = 0; i < rows.texts.size(); i++) {
        const bst_node *node = ht_search(rows.texts[i].c_str());
        lost += !node || node->item.name != rows.texts[i].c_str() ||
                node->item.amount != rows.amounts[i];
    }
    EXPECT_EQ(lost, 0u) << "names not found at their own node";
    std::vector<std::string> later;
    for (size_t i = 0; i < 150000; i++)
        later.push_back(std::to_string(i).insert(0, 1, 'L'));
    std::mt19937_64 rng(3);
    for (const std::string &name : later)
        addStation(name.c_str(), static_cast<double>(rng() % 100000) / 10);
    EXPECT_EQ(ht_size(), static_cast<int>(rows.texts.size() + later.size()));
    EXPECT_EQ(check_table(), "");
    initStation();
}

} // namespace
