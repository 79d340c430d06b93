// Inputs at the edges: odd bytes, empty and huge names, special amounts.
#include "hashtable.h"
#include "report_cases.h"
#include "table_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const std::string &mebibyte_name()
{
    // Static, so that the pointer a case takes with c_str() stays valid after the case is built;
    // being local, it is constructed on first use, whatever the order of static initialisation.
    static const std::string name(1 << 20, 'M');
    return name;
}

const double inf = INFINITY;

class Unusual : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Unusual, PrintsExactlyTheExpectedLines)
{
    expect_report(GetParam());
    // The printed text says nothing about records in other chains, so the table's own rules are
    // tested separately.
    EXPECT_EQ(check_table(), "");
}

// The special amounts follow IEEE arithmetic. From 1e308 to -1e308 the difference would be 2e308,
// beyond the largest double, so it becomes infinity and exceeds the range of 1e308. Infinity minus
// infinity is NaN, which no comparison with a range accepts, even an infinite one. The two zeros
// differ by 0, which is within a range of -0 because both zeros compare equal, although their
// signs still show in the output.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Unusual,
    testing::Values(
        ReportCase{"names with bytes 0x80 to 0xFF",
                   {{"Station_\xe9", 3}, {"\xff\xfe", 4}, {"\x80", 5}},
                   "\xff\xfe",
                   1,
                   "\xff\xfe: amount of rain 4\nSimilar stations (range: 1)\n"
                   "    Station_\xe9: amount of rain 3\n    \x80: amount of rain 5\n"},
        ReportCase{"the empty name",
                   {{"", 5}, {"x", 6}},
                   "",
                   1,
                   ": amount of rain 5\nSimilar stations (range: 1)\n    x: amount of rain 6\n"},
        ReportCase{"a 1 MiB name",
                   {{mebibyte_name().c_str(), 1}, {"small", 2}},
                   mebibyte_name(),
                   1,
                   mebibyte_name() + ": amount of rain 1\nSimilar stations (range: 1)\n"
                                     "    small: amount of rain 2\n"},
        ReportCase{"a NaN station lists nobody: every difference from it is NaN",
                   {{"A", 1}, {"N", NAN}, {"B", 2}},
                   "N",
                   inf,
                   "N: amount of rain nan\nSimilar stations (range: inf)\n"},
        ReportCase{"an infinite difference is within an infinite range",
                   {{"Wet", inf}, {"Big", 1e308}, {"Dry", -inf}},
                   "Big",
                   inf,
                   "Big: amount of rain 1e+308\nSimilar stations (range: inf)\n"
                   "    Dry: amount of rain -inf\n    Wet: amount of rain inf\n"},
        ReportCase{"two infinite amounts differ by NaN, which ends the walk",
                   {{"Wet", inf}, {"Wetter", inf}},
                   "Wet",
                   inf,
                   "Wet: amount of rain inf\nSimilar stations (range: inf)\n"},
        ReportCase{"a finite range never covers an infinite difference",
                   {{"Big", 1e308}, {"Small", -1e308}},
                   "Big",
                   1e308,
                   "Big: amount of rain 1e+308\nSimilar stations (range: 1e+308)\n"},
        ReportCase{"negative zero equals zero and keeps insertion order",
                   {{"Neg", -0.0}, {"Pos", 0.0}},
                   "Pos",
                   -0.0,
                   "Pos: amount of rain 0\nSimilar stations (range: -0)\n"
                   "    Neg: amount of rain -0\n"}),
    case_name);

TEST(UnusualInput, OneNameRegisteredManyTimesKeepsOneRecord)
{
    initStation();
    for (int i = 0; i < 1000; i++)
        addStation("Same", i);
    // A repeated name replaces the value of its record instead of adding a second one, so 1000
    // registrations leave a count of 1.
    EXPECT_EQ(ht_size(), 1);
    // The lookup yields the last registration, 999, while the earlier amounts are still listed as
    // neighbours: range 2 reaches 998 and 997 but not 996.
    const Captured result = capture([] { nearStations("Same", 2); });
    EXPECT_EQ(result.out, "Same: amount of rain 999\nSimilar stations (range: 2)\n"
                          "    Same: amount of rain 998\n    Same: amount of rain 997\n");
    EXPECT_EQ(check_table(), "");
}

TEST(UnusualInput, HighBytesNeverIndexOutsideTheTable)
{
    // Every single byte and a run of each: sums from -2^31 upwards.
    initStation();
    std::vector<std::string> names;
    // Starts at 1 because a zero byte would end the C string and turn the name into the empty one.
    for (int byte = 1; byte < 256; byte++) {
        // Where char is signed, byte 0x80 counts as -128: its remainder modulo 77 is -51, which
        // lifted by 77 gives bucket 26. Without the lift the index would be negative.
        names.emplace_back(1, static_cast<char>(byte));
        names.emplace_back(9, static_cast<char>(byte));
    }
    // Runs only after the list is complete, as a growing vector could move its strings and
    // invalidate pointers from c_str().
    for (const std::string &name : names)
        ht_insert(name.c_str(), nullptr);
    EXPECT_EQ(check_table(), "");
    // The stored values are all null, so presence has to be decided by the record and not by its
    // value.
    for (const std::string &name : names)
        EXPECT_EQ(ht_contains_key(name.c_str()), 1);
}

} // namespace
