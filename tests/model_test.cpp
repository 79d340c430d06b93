// Long random streams of operations, each result compared with an independent
// model built from standard containers. A failure names its seed and step.
#include "bst.h"
#include "capture.h"
#include "hashtable.h"
#include "rain.h"
#include "table_check.h"
#include "tree_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Drives the tree, the name table and the station registry with pseudo-random operations and
// compares every answer with a model made of standard containers. A Stream supplies each random
// choice and carries the seed and step that failures report. Each step function applies one
// operation to the code under test and to its model, so the two must change together or later
// comparisons lose their meaning. Cheap comparisons run in the steps, while full walks over the
// tree or table run at intervals and at the end of a run.
const std::uint64_t seeds[] = {1, 20261222, 0x7e55a7};

struct Stream {
    std::uint64_t seed;
    std::mt19937_64 rng;
    // Advanced by the test loops, not by the draws, and not reset between rounds, so seed and step
    // together name one operation.
    size_t step = 0;

    explicit Stream(std::uint64_t s) : seed(s), rng(s) {}

    std::string where() const
    {
        return "seed " + std::to_string(seed) + ", step " + std::to_string(step);
    }
    // The bound must be at least 1: with 0, bound - 1 wraps to the largest size_t. The standard
    // fixes the engine's output but not the distributions' algorithms, so a seed repeats its
    // stream only with the same standard library.
    size_t below(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

    // Amounts with many equal values, some spread widely, some in sorted runs.
    double amount(double &last)
    {
        // Half the draws are quarters from 0 to 9.75, which makes equal amounts frequent, and four
        // in ten are spread over -1000 to 1000. The rest add 0, 1 or 2 to the caller's last
        // amount: after 3.25 comes 3.25, 4.25 or 5.25, and several in a row climb.
        const size_t kind = below(10);
        if (kind < 5)
            last = static_cast<double>(below(40)) / 4.0;
        else if (kind < 9)
            last = std::uniform_real_distribution<double>(-1000, 1000)(rng);
        else
            last += static_cast<double>(below(3));
        return last;
    }
};

// Sends standard error to /dev/null while the failing item queries of a
// stream write their lines; their texts are checked by the unit tests.
struct QuietStandardError {
    // This initializer runs before the constructor's body, so it duplicates the real standard
    // error while descriptor 2 still refers to it.
    int saved = dup(2);
    QuietStandardError()
    {
        fflush(stderr);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStandardError()
    {
        // Flushed before descriptor 2 is restored, so text still buffered goes to /dev/null and
        // not to the real standard error.
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
};

// ---- tree: the model is a multimap, which keeps equal keys in insertion order.

struct TreeModel {
    using Order = std::multimap<double, bst_node *>;
    bst_node *root = nullptr;
    Order order;
    // Multimap iterators survive insertions and the erasure of other elements, so each node's
    // stored position stays valid until that node is erased.
    std::unordered_map<const bst_node *, Order::iterator> place;
    std::vector<const bst_node *> by_insertion;

    TreeModel() { bst_init(&root); }

    bst_node *expected_neighbour(const bst_node *node, bool up) const
    {
        // The node must be in the model, since at() throws otherwise. With amounts 1, 2, 2, the
        // upper neighbour of the first 2 is the second 2, not null.
        auto it = place.at(node);
        if (up)
            return std::next(it) == order.end() ? nullptr : std::next(it)->second;
        return it == order.begin() ? nullptr : std::prev(it)->second;
    }

    // The earliest inserted node of an amount, as a search must find it.
    bst_node *earliest(double amount) const
    {
        // lower_bound stops at the first amount not below the one sought, which among equals is
        // the oldest. Seeking 2.5 among 1 and 3 lands on 3, so the equality test turns it into
        // null.
        auto it = order.lower_bound(amount);
        return it != order.end() && it->first == amount ? it->second : nullptr;
    }
};

void expect_item(const bst_item &got, const bst_node *expected, const Stream &s)
{
    if (expected) {
        // Compares the name pointers. Stored nodes are named "s" and queries "k", so a query's own
        // item handed back would fail here.
        ASSERT_EQ(got.name, expected->item.name) << s.where();
        ASSERT_EQ(got.amount, expected->item.amount) << s.where();
    } else {
        // A null name is how an item query reports that nothing was found; the amount is then left
        // unchecked.
        ASSERT_EQ(got.name, nullptr) << s.where();
    }
}

void check_whole_tree(const TreeModel &m, const Stream &s)
{
    ASSERT_EQ(check_tree(m.root, m.by_insertion), "") << s.where();
    std::vector<double> expected;
    for (const auto &[amount, node] : m.order)
        expected.push_back(amount);
    ASSERT_EQ(in_order_amounts(m.root), expected) << s.where();
}

void tree_step(TreeModel &m, Stream &s, double &last)
{
    const bool empty = m.by_insertion.empty();
    const size_t op = s.below(10);
    // Keys: half of them amounts present in the tree.
    const double key = !empty && s.chance(0.5)
                           ? m.by_insertion[s.below(m.by_insertion.size())]->item.amount
                           : s.amount(last);
    // An empty tree turns any operation into an insertion, so the branches below can pick a node
    // and dereference the first and last entries.
    if (op < 4 || empty) {
        bst_node *node = bst_insert(&m.root, bst_item{"s", s.amount(last)});
        m.place[node] = m.order.emplace(node->item.amount, node);
        m.by_insertion.push_back(node);
    } else if (op < 6) {
        auto *held = const_cast<bst_node *>(m.by_insertion[s.below(m.by_insertion.size())]);
        ASSERT_EQ(predecessor_node(held), m.expected_neighbour(held, false)) << s.where();
        ASSERT_EQ(successor_node(held), m.expected_neighbour(held, true)) << s.where();
    } else if (op == 6) {
        bst_node *found = m.earliest(key);
        ASSERT_EQ(search_node(&m.root, bst_item{"k", key}), found) << s.where();
        expect_item(bst_search(&m.root, bst_item{"k", key}), found, s);
        expect_item(bst_minimum(&m.root), m.order.begin()->second, s);
        expect_item(bst_maximum(&m.root), std::prev(m.order.end())->second, s);
    } else if (op == 7) {
        bst_node *found = m.earliest(key);
        expect_item(bst_predecessor(&m.root, bst_item{"k", key}),
                    found ? m.expected_neighbour(found, false) : nullptr, s);
        expect_item(bst_successor(&m.root, bst_item{"k", key}),
                    found ? m.expected_neighbour(found, true) : nullptr, s);
    } else {
        // Looked up before the deletion, because among equal amounts the earliest inserted node is
        // the one that must go.
        bst_node *doomed = m.earliest(key);
        bst_delete(&m.root, bst_item{"k", key});
        if (doomed) {
            // Erasing by iterator removes this one node; erasing by amount would drop all its
            // equals. The iterator comes from place, so place is erased afterwards.
            m.order.erase(m.place.at(doomed));
            m.place.erase(doomed);
            m.by_insertion.erase(std::find(m.by_insertion.begin(), m.by_insertion.end(), doomed));
            ASSERT_EQ(successor_node(doomed), nullptr) << s.where();
        }
    }
}

TEST(ModelTree, MatchesAMultimapOverLongRandomStreams)
{
    QuietStandardError quiet;
    for (std::uint64_t seed : seeds) {
        Stream s(seed);
        double last = 0;
        for (int round = 0; round < 20; round++) {
            TreeModel m;
            for (int i = 0; i < 4000; i++, s.step++) {
                // A fatal assertion only leaves the function it stands in; this wrapper also ends
                // the test, so a diverged model is not used further.
                ASSERT_NO_FATAL_FAILURE(tree_step(m, s, last));
                if (s.step % 500 == 0) {
                    ASSERT_NO_FATAL_FAILURE(check_whole_tree(m, s));
                }
            }
            ASSERT_NO_FATAL_FAILURE(check_whole_tree(m, s));
        }
    }
}

// ---- name table: the model is 77 lists of keys, newest first.

struct TableModel {
    std::array<std::deque<std::string>, HT_BUCKET_COUNT> buckets;
    std::unordered_map<std::string, bst_node *> values;

    bst_node *find(const std::string &key) const
    {
        auto it = values.find(key);
        return it == values.end() ? nullptr : it->second;
    }
};

// Any bytes but NUL, lengths 0 to 12, so that high bytes and collisions occur.
std::vector<std::string> key_pool(Stream &s, size_t count)
{
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; i++) {
        std::string key(s.below(13), ' ');
        // Bytes run from 1 to 255: a NUL would cut the key short when it is passed as a C string.
        for (char &c : key)
            c = static_cast<char>(1 + s.below(255));
        keys.push_back(key);
    }
    return keys;
}

void check_enumeration(const TableModel &m, const Stream &s)
{
    std::vector<std::string> expected;
    for (const auto &chain : m.buckets)
        expected.insert(expected.end(), chain.begin(), chain.end());
    // Fatal, because the loop below indexes both arrays by the model's count.
    ASSERT_EQ(ht_size(), static_cast<int>(expected.size())) << s.where();
    const char **keys = ht_keys();
    ht_pair *entries = ht_entries();
    for (size_t i = 0; i < expected.size(); i++) {
        // Non-fatal checks let the loop finish, so both arrays, which the caller owns, are freed.
        EXPECT_EQ(keys[i], expected[i]) << s.where();
        EXPECT_EQ(entries[i].key, keys[i]) << s.where();
        EXPECT_EQ(entries[i].value, m.find(expected[i])) << s.where();
    }
    std::free(keys);
    std::free(entries);
    ASSERT_EQ(check_table(), "") << s.where();
}

void table_step(TableModel &m, Stream &s, const std::vector<std::string> &pool)
{
    const std::string &key = pool[s.below(pool.size())];
    const size_t op = s.below(10);
    if (op < 4) {
        bst_node *value = node_ref(s.below(256));
        ht_insert(key.c_str(), value);
        // Tested before the value is assigned, which would create the entry. A key inserted again
        // keeps its place in the chain and only its value changes.
        if (!m.values.count(key))
            m.buckets[static_cast<size_t>(expected_bucket(key))].push_front(key);
        m.values[key] = value;
    } else if (op < 6) {
        ASSERT_EQ(ht_search(key.c_str()), m.find(key)) << s.where();
    } else if (op < 8) {
        ASSERT_EQ(ht_contains_key(key.c_str()), m.values.count(key) ? 1 : 0) << s.where();
    } else {
        ht_delete(key.c_str());
        // erase returns 0 for an absent key, and then no chain is touched.
        if (m.values.erase(key)) {
            auto &chain = m.buckets[static_cast<size_t>(expected_bucket(key))];
            chain.erase(std::find(chain.begin(), chain.end(), key));
        }
    }
    ASSERT_EQ(ht_size(), static_cast<int>(m.values.size())) << s.where();
}

TEST(ModelTable, MatchesBucketListsOverLongRandomStreams)
{
    for (std::uint64_t seed : seeds) {
        Stream s(seed);
        const std::vector<std::string> pool = key_pool(s, 600);
        ht_init();
        TableModel m;
        for (int i = 0; i < 80000; i++, s.step++) {
            ASSERT_NO_FATAL_FAILURE(table_step(m, s, pool));
            if (s.step % 400 == 0) {
                ASSERT_NO_FATAL_FAILURE(check_enumeration(m, s));
            }
        }
        ASSERT_NO_FATAL_FAILURE(check_enumeration(m, s));
        clear_table();
    }
}

// ---- registry: the model is a multimap of stations and each name's latest.

struct RegistryModel {
    using Stations = std::multimap<double, const std::string *>;
    Stations stations;
    // Registering a name again moves this entry to the new station, while the older one stays in
    // stations and can still appear in reports.
    std::unordered_map<std::string, Stations::iterator> latest;

    std::string expected_report(const std::string &name, double range) const
    {
        char line[512];
        auto found = latest.find(name);
        if (found == latest.end())
            return "";
        const auto station = found->second;
        const double amount = station->first;
        std::string out;
        snprintf(line, sizeof line, "%s: amount of rain %g\nSimilar stations (range: %g)\n",
                 name.c_str(), amount, range);
        out += line;
        auto print = [&](Stations::const_iterator it) {
            snprintf(line, sizeof line, "    %s: amount of rain %g\n", it->second->c_str(),
                     it->first);
            out += line;
        };
        // Walks down from the station and then up, nearest first on each side. For amounts 1, 1.5,
        // 2, 2.5 and range 0.5 around 2, it prints 1.5 and then 2.5. A NaN range fails both
        // comparisons, so only the heading remains.
        for (auto it = station; it != stations.begin() && range >= amount - std::prev(it)->first;
             --it)
            print(std::prev(it));
        for (auto it = std::next(station); it != stations.end() && range >= it->first - amount;
             ++it)
            print(it);
        return out;
    }
};

double random_range(Stream &s)
{
    // Range 0 lists only equal amounts, -1 and NaN list none, and 1e9 reaches both ends of the
    // stations.
    switch (s.below(6)) {
    case 0:
        return 0;
    case 1:
        return -1;
    case 2:
        return NAN;
    case 3:
        return 1e9;
    default:
        return std::uniform_real_distribution<double>(0, 40)(s.rng);
    }
}

TEST(ModelRegistry, ReportsMatchAWalkOverAMultimap)
{
    // The registry refers to the names' texts: they live as long as the test.
    const std::deque<std::string> names = {"Station_A",    "Station_B", "Station_C", "",
                                           "Station_\xe9", "b",         "B",         "Station_Z"};
    for (std::uint64_t seed : seeds) {
        Stream s(seed);
        double last = 0;
        for (int round = 0; round < 10; round++) {
            initStation();
            RegistryModel m;
            for (int i = 0; i < 1000; i++, s.step++) {
                const std::string &name = names[s.below(names.size())];
                if (s.chance(0.8)) {
                    const double amount = s.amount(last);
                    addStation(name.c_str(), amount);
                    m.latest[name] = m.stations.emplace(amount, &name);
                    // The table counts distinct names, not registrations: two stations under one
                    // name add one.
                    ASSERT_EQ(ht_size(), static_cast<int>(m.latest.size())) << s.where();
                    continue;
                }
                const double range = random_range(s);
                const Captured got = capture([&] { nearStations(name.c_str(), range); });
                ASSERT_EQ(got.out, m.expected_report(name, range)) << s.where();
                // An unregistered name must yield an empty report and this one line on standard
                // error.
                ASSERT_EQ(got.err, m.latest.count(name) ? "" : "No such station: " + name + "\n")
                    << s.where();
            }
        }
    }
    clear_table();
}

} // namespace
