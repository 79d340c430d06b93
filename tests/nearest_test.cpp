// The k nearest stations: hand-picked cases, then random registries with many
// equal amounts against a brute-force sort of every other station.
#include "rain.h"
#include "report_cases.h"
#include "table_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// An empty registry; the previous one's table records are released first,
// since initStation forgets them without releasing them.
void fresh_registry()
{
    clear_table();
    initStation();
}

std::vector<Listed> nearest(const std::string &name, size_t k)
{
    // The name must be registered, since a return of 1 is expected. The query's own amount is
    // received but not compared here.
    std::vector<Listed> listed;
    double amount = NAN;
    EXPECT_EQ(visitNearestStations(name.c_str(), k, &amount, list, &listed), 1) << name;
    return listed;
}

struct NearestCase {
    const char *what;
    std::vector<Station> stations; // registered in this order
    const char *query;
    size_t k;
    // Each row holds a name, its amount and the signed distance from the query's amount, so a
    // lower station has a negative one.
    std::vector<Listed> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the description instead of
// the raw bytes of the struct.
void PrintTo(const NearestCase &c, std::ostream *os)
{
    *os << c.what;
}

class Nearest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(Nearest, ListsTheExpectedStationsInOrder)
{
    const NearestCase &c = GetParam();
    fresh_registry();
    for (const Station &s : c.stations)
        addStation(s.name, s.amount);
    // The visiting call must report through its callback alone, so both output streams are
    // expected to stay empty.
    const Captured output = capture([&] { EXPECT_EQ(nearest(c.query, c.k), c.expected); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
}

// In order of amount these are V 4, X 5, Y 5, Z 5, W 6, the three equal ones as registered. Y
// therefore has an equal neighbour on either side and one station at distance 1 beyond each.
const std::vector<Station> ties = {{"X", 5}, {"W", 6}, {"Y", 5}, {"V", 4}, {"Z", 5}};

// The two sides are merged by distance: from A at 10, C is 0.5 above, B is 1 below and D is 2
// above, which gives C, B, D. Expected distances such as 149.3 - 120.23 are written as
// subtractions so that they round exactly as a difference of the two doubles does.
INSTANTIATE_TEST_SUITE_P(
    Rules, Nearest,
    testing::Values(
        NearestCase{"k 0 lists nobody", ties, "Y", 0, {}},
        NearestCase{
            "k 1: of two equal amounts the earlier-registered one", ties, "Y", 1, {{"X", 5, 0}}},
        NearestCase{"equal distances: lower side first, equal amounts in report order",
                    ties,
                    "Y",
                    4,
                    {{"X", 5, 0}, {"Z", 5, 0}, {"V", 4, -1}, {"W", 6, 1}}},
        NearestCase{"the nearer side goes first, whichever it is",
                    {{"A", 10}, {"B", 9}, {"C", 10.5}, {"D", 12}, {"E", 7}},
                    "A",
                    3,
                    {{"C", 10.5, 0.5}, {"B", 9, -1}, {"D", 12, 2}}},
        NearestCase{"both sides exhausted: every other station once",
                    {{"A", 10}, {"B", 9}, {"C", 10.5}},
                    "A",
                    100,
                    {{"C", 10.5, 0.5}, {"B", 9, -1}}},
        NearestCase{"the smallest station walks up alone",
                    demo_stations,
                    "Station_J",
                    SIZE_MAX,
                    {{"Station_A", 149.3, 149.3 - 120.23},
                     {"Station_B", 150.13, 150.13 - 120.23},
                     {"Station_C", 160.3, 160.3 - 120.23},
                     {"Station_Z", 1988.9, 1988.9 - 120.23}}},
        NearestCase{"distances compared as doubles: 1e16 - -1 rounds to 1e16, a tie",
                    {{"N", -1}, {"Q", 1e16}, {"U", 2e16}},
                    "Q",
                    2,
                    {{"N", -1, -1e16}, {"U", 2e16, 1e16}}},
        NearestCase{"a station alone lists nobody", {{"Solo", 1}}, "Solo", 5, {}},
        NearestCase{"a NaN above ends the upper walk; the lower one goes on",
                    {{"A", 10}, {"N", NAN}, {"B", 11}, {"C", 9}, {"D", 8}},
                    "A",
                    5,
                    {{"C", 9, -1}, {"D", 8, -2}}},
        NearestCase{
            "a station of NaN amount lists nobody", {{"A", 10}, {"N", NAN}, {"B", 11}}, "N", 5, {}},
        NearestCase{"a re-registered name walks from its newer node and lists the older one",
                    {{"A", 10}, {"B", 13}, {"A", 12}},
                    "A",
                    5,
                    {{"B", 13, 1}, {"A", 10, -2}}}),
    [](const testing::TestParamInfo<NearestCase> &info) {
        // GoogleTest allows only letters, digits and underscores in these names, so the index is
        // used and the description is left to PrintTo.
        return "case" + std::to_string(info.index);
    });

TEST(NearestAsData, TellsAnUnknownNameApartAndVisitsNothing)
{
    fresh_registry();
    addStation("A", 1);
    std::vector<Listed> listed;
    // A value that no registered station has: finding it unchanged shows that a failed lookup does
    // not write the amount.
    double amount = -1;
    EXPECT_EQ(visitNearestStations("B", 5, &amount, list, &listed), 0);
    EXPECT_EQ(amount, -1);
    EXPECT_TRUE(listed.empty());
    addStation("B", 2);
    EXPECT_EQ(visitNearestStations("A", 5, nullptr, list, &listed), 1); // a null amount is allowed
    EXPECT_EQ(listed, (std::vector<Listed>{{"B", 2, 1}}));
}

// The model: the in-order sequence is every registration sorted by amount,
// equal amounts in registration order; the query's node is its newest row.
// The answer is the other rows sorted by (distance, lower side first, steps
// from the query), the first k of them.
std::vector<Listed> brute_force(const std::vector<std::string> &names,
                                const std::vector<double> &amounts, const std::string &query,
                                size_t k)
{
    // order[p] is the row at position p of the sorted sequence. It starts as the identity, which
    // is registration order, for the stable sort to preserve among equals.
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return amounts[a] < amounts[b]; });
    // Counts back from the last row, so a repeated name gives its newest one: in A, B, A a query
    // for A gives 0 and row 2. The query must be among the names, or the subtraction below would
    // wrap.
    const size_t newest =
        static_cast<size_t>(std::find(names.rbegin(), names.rend(), query) - names.rbegin());
    const size_t query_row = names.size() - 1 - newest;
    const size_t at =
        static_cast<size_t>(std::find(order.begin(), order.end(), query_row) - order.begin());
    const double from = amounts[query_row];
    // Tuples compare from left to right, so the rules are simply their field order. For Y in the
    // ties above, X is (0, 0, 1), Z (0, 1, 1), V (1, 0, 2) and W (1, 1, 2), already sorted. Side
    // and steps together are unique, so the row never decides.
    std::vector<std::tuple<double, int, size_t, size_t>> others; // distance, side, steps, row
    for (size_t i = 0; i < order.size(); i++)
        if (i != at)
            others.emplace_back(std::fabs(amounts[order[i]] - from), i < at ? 0 : 1,
                                i < at ? at - i : i - at, order[i]);
    std::sort(others.begin(), others.end());
    std::vector<Listed> answer;
    for (size_t i = 0; i < others.size() && i < k; i++) {
        const size_t row = std::get<3>(others[i]);
        // Sorting used the absolute distance; the answer carries the signed one.
        answer.push_back(Listed{names[row], amounts[row], amounts[row] - from});
    }
    return answer;
}

TEST(NearestAgainstBruteForce, RandomRegistriesWithManyEqualAmounts)
{
    for (const std::uint64_t seed : {1u, 2u, 20261223u}) {
        std::mt19937_64 rng(seed);
        const auto below = [&rng](size_t bound) {
            return std::uniform_int_distribution<size_t>(0, bound - 1)(rng);
        };
        for (int registry = 0; registry < 40; registry++) {
            const size_t count = 1 + below(60);
            std::vector<std::string> names;
            std::vector<double> amounts;
            // A repeated name is drawn from rows 0 to i, so it can only refer back to an earlier
            // row or to this one.
            for (size_t i = 0; i < count; i++) {
                // Some names repeat; most amounts are one of a few values.
                names.push_back(std::to_string(below(4) == 0 ? below(i + 1) : i));
                // Two rows in three take one of 0, 0.5, 1, 1.5 and 2; the others are sevenths,
                // which are mostly not exact in binary.
                amounts.push_back(below(3) == 0 ? static_cast<double>(below(100000)) / 7.0
                                                : static_cast<double>(below(5)) / 2.0);
            }
            // Collected only once names is complete: a growing vector moves its strings, which
            // would leave earlier c_str() pointers dangling.
            std::vector<const char *> texts;
            for (const std::string &name : names)
                texts.push_back(name.c_str());
            fresh_registry();
            // Even registries go in as one batch and odd ones station by station. Both ways are
            // held to the same model, including the order among equal amounts.
            if (registry % 2 == 0)
                addStations(texts.data(), amounts.data(), count);
            else
                for (size_t i = 0; i < count; i++)
                    addStation(texts[i], amounts[i]);
            // Drawn from the registered names, as both nearest and brute_force require.
            const std::string query = names[below(count)];
            // There are count - 1 other stations, so these values of k ask for none, for some, for
            // exactly all, and for more than exist. With a single station, count - 1 is 0 and the
            // answer is always empty.
            for (const size_t k :
                 {size_t{0}, size_t{1}, size_t{2}, count / 2, count - 1, count, count + 3}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", registry " +
                             std::to_string(registry) + ", query " + query + ", k " +
                             std::to_string(k));
                EXPECT_EQ(nearest(query, k), brute_force(names, amounts, query, k));
            }
        }
    }
}

} // namespace
