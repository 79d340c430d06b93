/*
 * Checks the station registry from outside in three ways: by the text that nearStations prints, by
 * the stations that visitNearStations hands to a callback, and by the table's own lookup. The
 * registry is one state for the whole process, with no handle to pass, so a test begins with
 * initStation, directly or through report, and then adds its stations in an order that matters,
 * since it decides between equal amounts. Printed text is caught with capture and compared whole,
 * while visited stations go through list into a vector of Listed and are compared field by field.
 */
#include "hashtable.h"
#include "report_cases.h"
#include "table_check.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, PrintsExactlyTheExpectedLines)
{
    expect_report(GetParam());
}

// S10 is registered first, so its neighbours arrive on both sides of it afterwards. At a range of
// 2.5 the amounts from 8 to 12 are listed, while S7 and S13, both 3 away, fall out.
const std::vector<Station> steps = {{"S10", 10}, {"S9", 9},   {"S8", 8},  {"S7", 7},
                                    {"S11", 11}, {"S12", 12}, {"S13", 13}};

// Expected texts follow the walk: first the stations below the queried one, nearest first, then
// those above. For Station_J at a range of 40, 150.13 is 29.9 away and listed, while 160.3 is
// 40.07 away and is not. A comparison with NaN is false, so a NaN range admits nobody, and a NaN
// amount stops the walk before B at 11, though B is 1 away from A.
INSTANTIATE_TEST_SUITE_P(
    Rules, Report,
    testing::Values(
        ReportCase{"demonstration", demo_stations, "Station_B", 5,
                   "Station_B: amount of rain 150.13\n"
                   "Similar stations (range: 5)\n"
                   "    Station_A: amount of rain 149.3\n"},
        ReportCase{"range is inclusive",
                   {{"A", 10}, {"B", 12}, {"C", 8}, {"D", 12.5}},
                   "A",
                   2,
                   "A: amount of rain 10\nSimilar stations (range: 2)\n"
                   "    C: amount of rain 8\n    B: amount of rain 12\n"},
        ReportCase{"differences from the queried station, nearest first", steps, "S10", 2.5,
                   "S10: amount of rain 10\nSimilar stations (range: 2.5)\n"
                   "    S9: amount of rain 9\n    S8: amount of rain 8\n"
                   "    S11: amount of rain 11\n    S12: amount of rain 12\n"},
        ReportCase{"a range over all amounts lists lower ones down, then higher ones up", steps,
                   "S10", 1e9,
                   "S10: amount of rain 10\nSimilar stations (range: 1e+09)\n"
                   "    S9: amount of rain 9\n    S8: amount of rain 8\n"
                   "    S7: amount of rain 7\n    S11: amount of rain 11\n"
                   "    S12: amount of rain 12\n    S13: amount of rain 13\n"},
        ReportCase{"range 0 lists equal amounts, earlier ones down, later ones up",
                   {{"X", 5}, {"W", 6}, {"Y", 5}, {"V", 4}, {"Z", 5}},
                   "Y",
                   0,
                   "Y: amount of rain 5\nSimilar stations (range: 0)\n"
                   "    X: amount of rain 5\n    Z: amount of rain 5\n"},
        ReportCase{"negative range lists nobody",
                   {{"X", 5}, {"Y", 5}, {"Z", 5}},
                   "Y",
                   -1,
                   "Y: amount of rain 5\nSimilar stations (range: -1)\n"},
        ReportCase{"NaN range lists nobody",
                   {{"X", 5}, {"Y", 5}, {"Z", 5}},
                   "Y",
                   NAN,
                   "Y: amount of rain 5\nSimilar stations (range: nan)\n"},
        ReportCase{"a NaN neighbour ends the walk",
                   {{"A", 10}, {"N", NAN}, {"B", 11}},
                   "A",
                   100,
                   "A: amount of rain 10\nSimilar stations (range: 100)\n"},
        ReportCase{"smallest station: nothing below", demo_stations, "Station_J", 40,
                   "Station_J: amount of rain 120.23\nSimilar stations (range: 40)\n"
                   "    Station_A: amount of rain 149.3\n    Station_B: amount of rain 150.13\n"},
        ReportCase{"largest station: nothing above", demo_stations, "Station_Z", 1900,
                   "Station_Z: amount of rain 1988.9\nSimilar stations (range: 1900)\n"
                   "    Station_C: amount of rain 160.3\n    Station_B: amount of rain 150.13\n"
                   "    Station_A: amount of rain 149.3\n    Station_J: amount of rain 120.23\n"},
        ReportCase{"a station alone",
                   {{"Solo", 3.25}},
                   "Solo",
                   1e300,
                   "Solo: amount of rain 3.25\nSimilar stations (range: 1e+300)\n"},
        ReportCase{"a re-registered name reports from its newer node and lists the older one",
                   {{"A", 10}, {"B", 11}, {"A", 20}},
                   "A",
                   100,
                   "A: amount of rain 20\nSimilar stations (range: 100)\n"
                   "    B: amount of rain 11\n    A: amount of rain 10\n"}),
    case_name);

TEST(Registry, UnknownNameWritesOneErrorLineAndStaysUsable)
{
    const Captured unknown = report(demo_stations, "Station_Q", 5);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "No such station: Station_Q\n");

    const Captured after = capture([] { nearStations("Station_A", 1); });
    EXPECT_EQ(after.out, "Station_A: amount of rain 149.3\nSimilar stations (range: 1)\n"
                         "    Station_B: amount of rain 150.13\n");
    EXPECT_EQ(after.err, "");
}

TEST(Registry, ReRegisteringANameKeepsOneTableRecord)
{
    initStation();
    addStation("A", 10);
    addStation("A", 20);
    EXPECT_EQ(n, 1);
}

TEST(Registry, InitStationForgetsEveryStation)
{
    initStation();
    addStation("A", 10);
    initStation();
    EXPECT_EQ(ht_search("A"), nullptr);
    // The lookup above shows that the table forgot A; this shows that the order by amount did too.
    // A's 10 is 1 away from B's 11, so within a range of 100 a leftover node would be listed.
    const Captured result = capture([] {
        addStation("B", 11);
        nearStations("B", 100);
    });
    EXPECT_EQ(result.out, "B: amount of rain 11\nSimilar stations (range: 100)\n");
}

TEST(ReportAsData, ListsWhatThePrintedReportListsWithSignedDifferences)
{
    initStation();
    for (const Station &s : {Station{"X", 5}, Station{"W", 7}, Station{"Y", 5}, Station{"V", 4},
                             Station{"Z", 5}, Station{"U", 1}})
        addStation(s.name, s.amount);
    std::vector<Listed> listed;
    double amount = 0;
    const Captured output =
        capture([&] { EXPECT_EQ(visitNearStations("Y", 2, &amount, list, &listed), 1); });
    EXPECT_EQ(amount, 5);
    // A difference is the neighbour's amount minus the queried one's, so lower stations come out
    // negative. X ties with Y and was registered before it, so it is met on the way down; Z was
    // registered after Y and is met on the way up. W is exactly 2 away and counts, U is 4 away and
    // does not.
    const std::vector<Listed> expected = {{"X", 5, 0}, {"V", 4, -1}, {"Z", 5, 0}, {"W", 7, 2}};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");

    // The printed report lists the same stations in the same order.
    EXPECT_EQ(capture([] { nearStations("Y", 2); }).out,
              "Y: amount of rain 5\nSimilar stations (range: 2)\n    X: amount of rain 5\n"
              "    V: amount of rain 4\n    Z: amount of rain 5\n    W: amount of rain 7\n");
}

// Each difference is the exact one rounded once to double, on every target.
// 1e16 - -1 is 1e16 + 1, which rounds to 1e16: within a range of 1e16, though
// not in x87's wider format. 1 - -(2^-53 + 2^-105) rounds to 1 + 2^-52, where
// rounding first to x87's 64 bits and then to double gives 1.
TEST(ReportAsData, ComparesTheRangeWithTheDifferenceRoundedOnceToDouble)
{
    constexpr double tiny = 0x1.0000000000001p-53, just_above_one = 0x1.0000000000001p0;
    struct Case {
        std::vector<Station> stations;
        const char *query;
        double range;
        std::vector<Listed> expected;
    };
    // The first two cases ask for one pair from both ends, so the sign flips and the size does
    // not. In the other three the difference is 1 + 2^-52 in size: a range of 1 must leave the
    // neighbour out, and a range one double higher must let it in.
    for (const Case &c : {
             Case{{{"Q", 1e16}, {"N", -1}}, "Q", 1e16, {{"N", -1, -1e16}}},
             Case{{{"Q", 1e16}, {"N", -1}}, "N", 1e16, {{"Q", 1e16, 1e16}}},
             Case{{{"A", 1}, {"B", -tiny}}, "A", 1, {}},
             Case{{{"A", 1}, {"B", -tiny}}, "A", just_above_one, {{"B", -tiny, -just_above_one}}},
             Case{{{"A", 1}, {"B", -tiny}}, "B", 1, {}},
         }) {
        initStation();
        for (const Station &s : c.stations)
            addStation(s.name, s.amount);
        std::vector<Listed> listed;
        EXPECT_EQ(visitNearStations(c.query, c.range, nullptr, list, &listed), 1);
        EXPECT_EQ(listed, c.expected) << c.query << " within " << c.range;
        clear_table();
    }
}

#if LDBL_MANT_DIG >= 108
// a - b rounded once: the quadruple difference is exact here, and 113 bits
// rounded to 53 round as once for a difference.
double rounded_once(double a, double b)
{
    // The cast stands on a, and b is widened to match before the subtraction; casting the finished
    // difference instead would have rounded it in double first.
    return static_cast<double>(static_cast<long double>(a) - b);
}
#define HAS_ROUNDED_ONCE 1
#elif defined(__SIZEOF_FLOAT128__) && defined(__x86_64__)
double rounded_once(double a, double b)
{
    return static_cast<double>(static_cast<__float128>(a) - b);
}
#define HAS_ROUNDED_ONCE 1
#elif defined(__SIZEOF_FLOAT128__) && defined(__i386__)
// As above, but the rounding to double done by hand on the quadruple's bits
// (a normal one, little-endian): the compiler converts through x87's format,
// which would round twice. Ties go to the even neighbour.
double rounded_once(double a, double b)
{
    const __float128 exact = static_cast<__float128>(a) - b;
    uint64_t half_words[2];
    std::memcpy(half_words, &exact, sizeof half_words);
    const uint64_t high = half_words[1], low = half_words[0];
    // A quadruple has 112 fraction bits, 48 of them in the high word, and a double has 52. The 48
    // and the top 4 of the low word make the double's fraction, and the 60 bits left over decide
    // the rounding.
    uint64_t mantissa = ((high & ((uint64_t{1} << 48) - 1)) << 4) | (low >> 60);
    uint64_t exponent = ((high >> 48) & 0x7fff) - 16383 + 1023;
    const uint64_t rest = low & ((uint64_t{1} << 60) - 1), half = uint64_t{1} << 59;
    if (rest > half || (rest == half && (mantissa & 1))) {
        mantissa++;
        // Rounding up a fraction of all ones gives 2^52, whose carry is 1: the exponent grows by
        // one and the mask below leaves a fraction of 0. Otherwise the carry is 0 and nothing
        // changes.
        exponent += mantissa >> 52;
        mantissa &= (uint64_t{1} << 52) - 1;
    }
    const uint64_t bits = (high >> 63) << 63 | exponent << 52 | mantissa;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
#define HAS_ROUNDED_ONCE 1
#endif

#ifdef HAS_ROUNDED_ONCE
// Amounts of every magnitude from 2^-80 to 2, so that many differences need
// more than 64 bits: each listed difference must be the exact one rounded once
// (113 bits and then 53 round as once for a difference).
TEST(ReportAsData, ListsEveryDifferenceRoundedOnceToDouble)
{
    std::mt19937_64 random(19);
    // The registry refers to the text of these strings, so the list is complete before the first
    // addStation: a later push_back could move the strings, and a short one usually keeps its
    // characters inside itself.
    std::vector<std::string> names;
    std::vector<double> amounts;
    for (int i = 0; i < 3000; i++) {
        const double mantissa = 1 + static_cast<double>(random() >> 11) * 0x1p-53;
        const double amount = std::ldexp(mantissa, -static_cast<int>(random() % 82));
        amounts.push_back(random() % 2 ? amount : -amount);
        names.push_back(std::to_string(i)); // no "S" + ...: g++ 12 warns falsely (-Wrestrict)
    }
    initStation();
    for (size_t i = 0; i < names.size(); i++)
        addStation(names[i].c_str(), amounts[i]);
    int wrong = 0;
    for (size_t q = 0; q < 30; q++) {
        std::vector<Listed> listed;
        EXPECT_EQ(visitNearStations(names[q].c_str(), INFINITY, nullptr, list, &listed), 1);
        EXPECT_EQ(listed.size(), names.size() - 1);
        for (const Listed &l : listed) {
            // volatile forces the value out to a 64-bit double in memory, so that x87 does not
            // compare one still held in a wider register. Neighbour first, queried station second
            // gives the sign of a listed difference.
            const volatile double exact = rounded_once(l.amount, amounts[q]);
            wrong += l.difference != exact;
        }
    }
    EXPECT_EQ(wrong, 0);
    clear_table();
}
#endif

// The return value says whether the name was found, 1 or 0, and not how many stations were
// visited: A alone gives 1 with nothing listed. For an unknown name, amount keeps the -1 it was
// set to, which no station here has.
TEST(ReportAsData, TellsAnUnknownNameApartAndVisitsNothing)
{
    initStation();
    addStation("A", 1);
    std::vector<Listed> listed;
    double amount = -1;
    const Captured output =
        capture([&] { EXPECT_EQ(visitNearStations("B", 5, &amount, list, &listed), 0); });
    EXPECT_EQ(amount, -1);
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    // A null amount is allowed.
    EXPECT_EQ(visitNearStations("A", 5, nullptr, list, &listed), 1);
    EXPECT_TRUE(listed.empty());
}

} // namespace
