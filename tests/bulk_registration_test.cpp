// addStations against addStation row by row: on random rows with many ties and
// repeated names, in sorted, reversed and shuffled order, into an empty and a
// non-empty registry, every public observation must be the same.
#include "bst.h"
#include "capture.h"
#include "hashtable.h"
#include "rain.h"
#include "table_check.h"
#include "tree_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Rows of one registration; every row has a text of its own, so a node's name
// reference tells which row it came from.
struct Rows {
    std::vector<std::string> texts;
    std::vector<double> amounts;

    std::vector<const char *> names() const
    {
        std::vector<const char *> names;
        for (const std::string &t : texts)
            names.push_back(t.c_str());
        return names;
    }
};

// a followed by b. (Spelt out: g++ 12 warns falsely about operator+ here.)
std::string joined(std::string a, const std::string &b)
{
    return a.append(b);
}

// An amount and its bits, so that -0 and 0 count as different observations.
uint64_t bits(double amount)
{
    uint64_t b;
    std::memcpy(&b, &amount, sizeof b);
    return b;
}

struct Seen {
    const char *name;
    uint64_t amount, difference;
    bool operator==(const Seen &) const = default;
};

struct Observation {
    int size = 0;
    std::vector<std::pair<std::string, const char *>> entries; // key, its node's name reference
    std::vector<Seen> in_order;
    std::map<std::string, std::vector<Seen>> reports;
    std::vector<const char *> found; // search_node's name reference for each amount in order
    bool operator==(const Observation &) const = default;
};

void collect(const near_station *station, void *context)
{
    static_cast<std::vector<Seen> *>(context)->push_back(
        Seen{station->name, bits(station->amount), bits(station->difference)});
}

const bst_node *root_of(const bst_node *node)
{
    while (node && node->parent)
        node = node->parent;
    return node;
}

Observation observe()
{
    Observation o;
    o.size = ht_size();
    ht_pair *pairs = ht_entries();
    for (int i = 0; i < o.size; i++)
        o.entries.emplace_back(pairs[i].key, pairs[i].value->item.name);
    for (const bst_node *node : in_order_nodes(root_of(o.size ? pairs[0].value : nullptr)))
        o.in_order.push_back(Seen{node->item.name, bits(node->item.amount), 0});
    bst_node *root = const_cast<bst_node *>(root_of(o.size ? pairs[0].value : nullptr));
    for (const Seen &s : o.in_order) {
        double amount;
        std::memcpy(&amount, &s.amount, sizeof amount);
        o.found.push_back(search_node(&root, bst_item{nullptr, amount})->item.name);
    }
    for (int i = 0; i < o.size; i++)
        for (double range : {0.0, 1.5, double{INFINITY}}) {
            std::vector<Seen> &seen =
                o.reports[joined(pairs[i].key, joined(" ", std::to_string(range)))];
            double amount = 0;
            EXPECT_EQ(visitNearStations(pairs[i].key, range, &amount, collect, &seen), 1);
            seen.push_back(Seen{nullptr, bits(amount), 0});
        }
    std::free(pairs);
    return o;
}

Observation register_one_by_one(const Rows &before, const Rows &rows)
{
    initStation();
    for (const Rows *r : {&before, &rows})
        for (size_t i = 0; i < r->texts.size(); i++)
            addStation(r->texts[i].c_str(), r->amounts[i]);
    return observe();
}

Observation register_in_bulk(const Rows &before, const Rows &rows)
{
    initStation();
    for (size_t i = 0; i < before.texts.size(); i++)
        addStation(before.texts[i].c_str(), before.amounts[i]);
    const std::vector<const char *> names = rows.names();
    addStations(names.data(), rows.amounts.data(), names.size());
    EXPECT_EQ(check_table(), "");
    return observe();
}

// Rows with names from a small pool (so many repeat) and amounts from a few
// values, -0 and 0 among them (so many tie).
Rows random_rows(std::mt19937_64 &rng, size_t count, const char *prefix)
{
    std::uniform_int_distribution<int> name(0, static_cast<int>(count / 3)), amount(-4, 12);
    Rows rows;
    for (size_t i = 0; i < count; i++) {
        rows.texts.push_back(joined(prefix, std::to_string(name(rng))));
        const int a = amount(rng);
        rows.amounts.push_back(a == -4 ? -0.0 : a / 2.0);
    }
    return rows;
}

// Puts rows into the given order of amounts (stable, so ties keep row order).
Rows arranged(Rows rows, const char *order, std::mt19937_64 &rng)
{
    std::vector<size_t> index(rows.texts.size());
    for (size_t i = 0; i < index.size(); i++)
        index[i] = i;
    const std::string how = order;
    if (how == "sorted")
        std::stable_sort(index.begin(), index.end(),
                         [&](size_t a, size_t b) { return rows.amounts[a] < rows.amounts[b]; });
    else if (how == "reversed")
        std::stable_sort(index.begin(), index.end(),
                         [&](size_t a, size_t b) { return rows.amounts[a] > rows.amounts[b]; });
    else if (how == "shuffled")
        std::shuffle(index.begin(), index.end(), rng);
    Rows result;
    for (size_t i : index) {
        result.texts.push_back(rows.texts[i]);
        result.amounts.push_back(rows.amounts[i]);
    }
    return result;
}

// Stations registered one by one after the batch: at registered amounts, between
// them, below and above them all, under new names and repeated ones.
const Rows later{{"later 1", "later 2", "later 3", "S1", "later 4", "later 2"},
                 {0.0, 2.25, -100, 3.0, 1e9, -0.0}};

void register_later()
{
    for (size_t i = 0; i < later.texts.size(); i++)
        addStation(later.texts[i].c_str(), later.amounts[i]);
}

void expect_same_observation(const Observation &bulk, const Observation &one_by_one,
                             const std::string &what)
{
    EXPECT_EQ(bulk.size, one_by_one.size) << what;
    EXPECT_TRUE(bulk.entries == one_by_one.entries) << what << ": table records differ";
    EXPECT_TRUE(bulk.in_order == one_by_one.in_order) << what << ": the order differs";
    EXPECT_TRUE(bulk.found == one_by_one.found) << what << ": searches find other nodes";
    EXPECT_TRUE(bulk.reports == one_by_one.reports) << what << ": reports differ";
}

void expect_same(const Rows &before, const Rows &rows, const std::string &what)
{
    const Observation one_by_one = register_one_by_one(before, rows);
    register_later();
    const Observation one_by_one_later = observe();
    const Observation bulk = register_in_bulk(before, rows);
    expect_same_observation(bulk, one_by_one, what);
    register_later();
    expect_same_observation(observe(), one_by_one_later, what + ", then one by one");
}

// A day of a network: most stations dry (exactly 0, some -0), the rest in 0.1 mm
// steps skewed small, so each amount is shared by a long run of stations.
Rows dry_day(std::mt19937_64 &rng, size_t count)
{
    std::geometric_distribution<int> tenths(0.05);
    std::uniform_int_distribution<int> percent(0, 99);
    Rows rows;
    for (size_t i = 0; i < count; i++) {
        rows.texts.push_back(joined("D", std::to_string(i % (count - count / 20))));
        const int p = percent(rng);
        rows.amounts.push_back(p < 55 ? 0.0 : p < 60 ? -0.0 : (1 + tenths(rng)) / 10.0);
    }
    return rows;
}

TEST(BulkRegistration, IsIndistinguishableFromOneByOne)
{
    for (uint64_t seed : {1u, 2u, 3u}) {
        std::mt19937_64 rng(seed);
        for (const char *order : {"as drawn", "sorted", "reversed", "shuffled"})
            for (bool into_filled : {false, true}) {
                const Rows before = into_filled ? random_rows(rng, 60, "S") : Rows{};
                const Rows rows = arranged(random_rows(rng, 400, "S"), order, rng);
                const std::string what =
                    joined(joined(joined("seed ", std::to_string(seed)), ", "), order);
                expect_same(before, rows,
                            joined(what, into_filled ? ", into a filled registry" : ", empty"));
            }
    }
    initStation();
}

TEST(BulkRegistration, OfLongRunsOfEqualAmountsIsIndistinguishableFromOneByOne)
{
    std::mt19937_64 rng(7);
    for (const char *order : {"as drawn", "sorted", "reversed"}) {
        expect_same(Rows{}, arranged(dry_day(rng, 1200), order, rng), joined("a dry day, ", order));
        Rows one_amount = random_rows(rng, 800, "S");
        std::fill(one_amount.amounts.begin(), one_amount.amounts.end(), 2.5);
        expect_same(Rows{}, arranged(one_amount, order, rng), joined("one amount, ", order));
    }
    initStation();
}

// Amounts of every sign and size, few distinct ones among many rows (sorted
// by rank) and more than the ranks take (sorted by digits), -0 and 0 among
// them, or every row's amount its own: the tree holds the rows in order of amount, equal ones (-0
// and 0 too) in row order. With few distinct amounts, or many on a decimal grid (tenths, some
// hundredths among them), or each distinct, the nodes lie in memory in that order too, so a walk
// over neighbours reads one after the other.
TEST(BulkRegistration, OrdersFewOrManyDistinctAmountsByAmountThenRow)
{
    std::mt19937_64 rng(9);
    struct Case {
        size_t distinct;
        int grid; // 0: any double; 1: tenths; 2: tenths and hundredths; 3: tenths to 1,000
        bool each_once = false; // every row its own amount, else drawn with repeats
    };
    for (const Case c : {Case{100, 0}, Case{16000, 0}, Case{16500, 0}, Case{30000, 0}, Case{100, 1},
                         Case{30000, 1}, Case{30000, 2}, Case{10001, 3}, Case{30000, 0, true}}) {
        const size_t distinct = c.distinct;
        std::uniform_real_distribution<double> magnitude(-300, 300);
        std::vector<double> amounts(distinct);
        for (double &amount : amounts)
            amount = std::ldexp(magnitude(rng), static_cast<int>(rng() % 40) - 20);
        // Tenths from -20,000 to 20,000; or from -2,000 to 2,000, one in eight
        // in hundredths: either way 400,001 units. Or a day's 10,001 tenths.
        for (size_t k = 0; c.grid > 0 && k < distinct; k++) {
            const int64_t unit = c.grid == 3 ? static_cast<int64_t>(rng() % 10001)
                                             : static_cast<int64_t>(rng() % 400001) - 200000;
            const bool hundredths = c.grid == 2 && rng() % 8 == 0;
            amounts[k] = hundredths    ? static_cast<double>(unit) / 100
                         : c.grid == 2 ? static_cast<double>(unit / 10) / 10
                                       : static_cast<double>(unit) / 10;
        }
        amounts[0] = 0.0;
        if (!c.each_once)
            amounts[1] = -0.0; // ties with 0
        Rows rows;
        for (size_t i = 0; i < 30000; i++) {
            rows.texts.push_back(joined("S", std::to_string(i)));
            rows.amounts.push_back(c.each_once ? amounts[i] : amounts[rng() % distinct]);
        }
        std::vector<size_t> expected(rows.texts.size());
        for (size_t i = 0; i < expected.size(); i++)
            expected[i] = i;
        std::stable_sort(expected.begin(), expected.end(),
                         [&](size_t a, size_t b) { return rows.amounts[a] < rows.amounts[b]; });
        initStation();
        const std::vector<const char *> names = rows.names();
        addStations(names.data(), rows.amounts.data(), names.size());
        const std::vector<const bst_node *> in_order = in_order_nodes(root_of(ht_search(names[0])));
        ASSERT_EQ(in_order.size(), expected.size()) << distinct;
        for (size_t k = 0; k < expected.size(); k++) {
            ASSERT_EQ(in_order[k]->item.name, names[expected[k]])
                << distinct << " distinct amounts, place " << k;
            ASSERT_EQ(std::signbit(in_order[k]->item.amount),
                      std::signbit(rows.amounts[expected[k]]))
                << distinct << " distinct amounts, place " << k;
            // A grid is taken only where doubles are evaluated as doubles (not x87).
            if (distinct == 100 || c.each_once || (c.grid > 0 && FLT_EVAL_METHOD == 0)) {
                ASSERT_EQ(in_order[k], in_order[0] + k)
                    << distinct << " distinct, grid " << c.grid << ", place " << k;
            }
        }
    }
    initStation();
}

// How many nodes lie above node, the steps its insertion walked.
size_t depth(const bst_node *node)
{
    size_t steps = 0;
    for (; node->parent; node = node->parent)
        steps++;
    return steps;
}

TEST(BulkRegistration, LeavesNoRunOfAnotherAmountOnALaterStationsPath)
{
    std::mt19937_64 rng(11);
    for (const char *order : {"as drawn", "sorted"}) {
        initStation();
        const Rows rows = arranged(dry_day(rng, 20000), order, rng);
        const std::vector<const char *> names = rows.names();
        addStations(names.data(), rows.amounts.data(), names.size());
        std::map<double, size_t> run_length;
        for (double amount : rows.amounts)
            run_length[amount]++;
        const size_t allowed_others =
            2 * static_cast<size_t>(std::ceil(std::log2(static_cast<double>(run_length.size())))) +
            2;
        for (const auto &[amount, length] : run_length) {
            addStation("later", amount);
            EXPECT_LE(depth(ht_search("later")), length + allowed_others)
                << order << ": a later station of " << amount << " walks another run";
        }
        addStation("later", 0.05); // between 0 and 0.1: after every station of 0
        EXPECT_LE(depth(ht_search("later")), run_length[0.0] + allowed_others + 1) << order;
    }
    initStation();
}

TEST(BulkRegistration, WithNaNKeepsTheRowOrder)
{
    // A NaN compares equal to everything, so the order of insertion decides
    // where everything after it goes.
    const Rows nan_in_rows{{"a", "b", "c", "d", "b"}, {5, NAN, 7, 6, 4}};
    const Rows nan_before{{"x", "y"}, {5, NAN}};
    const Rows plain{{"p", "q", "r"}, {7, 6, 4}};
    expect_same(Rows{}, nan_in_rows, "NaN among the rows");
    expect_same(nan_before, plain, "NaN registered before");
    initStation();
}

TEST(BulkRegistration, KeepsTheTreeShallowForSortedRowsAndEqualAmountsInRowOrder)
{
    initStation();
    Rows rows;
    for (int i = 0; i < 4096; i++) {
        rows.texts.push_back(joined("S", std::to_string(i)));
        rows.amounts.push_back(i / 2); // pairs of equal amounts, sorted
    }
    const std::vector<const char *> names = rows.names();
    addStations(names.data(), rows.amounts.data(), names.size());

    std::vector<const bst_node *> in_row_order;
    size_t deepest = 0;
    for (const char *name : names) {
        const bst_node *node = ht_search(name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(node->item.name, name);
        in_row_order.push_back(node);
        size_t depth = 0;
        for (const bst_node *up = node; up->parent; up = up->parent)
            depth++;
        deepest = std::max(deepest, depth);
    }
    EXPECT_EQ(check_tree(root_of(in_row_order[0]), in_row_order), "");
    EXPECT_LE(deepest, 24u) << "4096 sorted rows make a chain again";
    initStation();
}

TEST(BulkRegistration, OfNoRowsChangesNothing)
{
    initStation();
    addStation("A", 1);
    addStations(nullptr, nullptr, 0);
    EXPECT_EQ(ht_size(), 1);
    const Captured result = capture([] { nearStations("A", 1); });
    EXPECT_EQ(result.out, "A: amount of rain 1\nSimilar stations (range: 1)\n");
    initStation();
}

} // namespace
