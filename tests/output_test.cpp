// The report writer's numbers against printf's, and its buffer against the
// stream it writes to.
#include "decimal.h"
#include "output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The string is built from the buffer and the extent that general_text returns, so the text needs
// no terminating NUL. The buffer must have number_room characters.
std::string general(double value, int precision = 6)
{
    char text[number_room];
    return std::string(text, general_text(text, value, precision));
}

std::string printf_general(double value, int precision = 6)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    return text;
}

std::string shortest(double value)
{
    char text[number_room];
    return std::string(text, shortest_text(text, value));
}

// memcpy reinterprets the bits without breaking the aliasing rules. Any pattern is accepted, so
// random ones also yield NaNs, infinities, subnormals and negative zero.
double from_bits(uint64_t bits)
{
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const double infinity = std::numeric_limits<double>::infinity();

const std::vector<double> awkward = {
    0.0,           -0.0,       DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN,
    DBL_MIN / 3,   DBL_MAX,    -DBL_MAX,     DBL_EPSILON,   1e-5,
    1e-4,          9.99995e-5, 0.0001,       0.00009999,    1e16,
    1e15,          999999.5,   999999.4,     9999995,       0.1 + 0.2,
    0.1,           150.13,     149.3,        1988.9,        1e+100,
    1e-100,        123456,     1234567,      0.0001234567,  0.5,
    2.5,           1.5,        0.15,         0.25,          1e21,
    1e22,          123456.5,   1234565,      12345650,      -6.700000000000003,
    4.35,          1e-310,     infinity,     -infinity,     std::nan(""),
    -std::nan(""),
};

TEST(GeneralText, MatchesPrintfOnAwkwardDoubles)
{
    // 15 digits keep any decimal of that length intact through a double, and 17 always identify
    // the double, so the long precisions expose errors that six digits would round away.
    for (const double value : awkward)
        for (const int precision : {6, 1, 2, 3, 10, 15, 17})
            EXPECT_EQ(general(value, precision), printf_general(value, precision))
                << "%." << precision << "g of " << printf_general(value, 17);
}

TEST(GeneralText, MatchesPrintfOnRandomBitPatterns)
{
    std::mt19937_64 random(20261223);
    for (int i = 0; i < 200000; i++) {
        const double value = from_bits(random());
        // Every fourth value takes a random precision from 1 to 17; the others use the default of
        // 6.
        const int precision = i % 4 == 0 ? static_cast<int>(random() % 17) + 1 : 6;
        ASSERT_EQ(general(value, precision), printf_general(value, precision))
            << "%." << precision << "g of bits " << std::hex << value;
    }
}

// Amounts as station files hold them: one to eight digits at up to 11
// decimal places, where %g's rounding of the binary value near a half and the
// writer's short way for decimals of few digits both matter.
TEST(GeneralText, MatchesPrintfOnRandomDecimals)
{
    std::mt19937_64 random(7);
    for (int i = 0; i < 300000; i++) {
        // The bound grows eightfold with i % 8, from 10 to 20971520, so short numbers are as
        // frequent as long ones. A uniform draw would almost always give the longest.
        const auto digits = static_cast<double>(random() % (uint64_t{10} << (3 * (i % 8))));
        const int places = static_cast<int>(random() % 12);
        // Negating the double rather than an integer makes a drawn 0 into -0.0, so negative zero
        // is tested too.
        const double value = (i % 2 ? -digits : digits) / std::pow(10.0, places);
        // Three shares no factor with the eight sizes above, so random precisions meet numbers of
        // every length.
        const int precision = i % 3 == 0 ? static_cast<int>(random() % 17) + 1 : 6;
        ASSERT_EQ(general(value, precision), printf_general(value, precision))
            << "%." << precision << "g of " << printf_general(value, 17);
    }
}

// The significant digits of a number's text: no sign, no leading or
// trailing zeros, no exponent.
size_t significant_digits(const std::string &text)
{
    std::string digits;
    for (const char c : text.substr(0, text.find('e')))
        if (c >= '0' && c <= '9')
            digits += c;
    // For "0.0012" the digits are 00012: the first nonzero is at 3 and the last at 4, which gives
    // 2. A text of zeros alone has no such position and counts as 0.
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? 0 : digits.find_last_not_of('0') + 1 - first;
}

TEST(ShortestText, ReadsBackWithTheFewestDigits)
{
    std::mt19937_64 random(11);
    std::vector<double> values = awkward;
    for (int i = 0; i < 20000; i++)
        values.push_back(from_bits(random()));
    for (const double value : values) {
        // NaN never compares equal to itself and infinity has no digits to count, so these are
        // checked by their text alone.
        if (!std::isfinite(value)) {
            EXPECT_EQ(shortest(value), printf_general(value));
            continue;
        }
        const std::string text = shortest(value);
        const double back = std::strtod(text.c_str(), nullptr);
        // Comparing bytes tells -0.0 from 0.0, which == would not.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
        // Zero has 0 significant digits by the count above, while the search below starts at 1.
        if (value == 0)
            continue;
        if (text.find_first_of(".e") == std::string::npos && std::fabs(value) >= 1e16) {
            // A whole number is written in full when that is shorter than with an exponent.
            char exact[400];
            // The largest double has 309 digits before the point, so 400 characters hold any whole
            // value with its sign.
            std::snprintf(exact, sizeof exact, "%.0f", value);
            ASSERT_EQ(text, exact);
            continue;
        }
        int fewest = 1; // the fewest digits that %g needs to read back as value
        // Ends by 17 at the latest, since that many digits identify every finite double.
        while (std::strtod(printf_general(value, fewest).c_str(), nullptr) != value)
            fewest++;
        ASSERT_EQ(significant_digits(text), static_cast<size_t>(fewest)) << text;
    }
}

// Without a precision, std::to_chars gives the shortest text that reads back exactly. It writes no
// NUL, so the returned end pointer closes the string.
std::string library_shortest(double value)
{
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The writer's own way for short decimals gives std::to_chars' bytes.
TEST(ShortestText, IsStdToCharsOnDecimalsAndBitPatterns)
{
    for (const double value : awkward)
        EXPECT_EQ(shortest(value), library_shortest(value)) << printf_general(value, 17);
    for (const double value : {1e-4, 1e-3, 1e5, 1e6, 120000.0, 0.00012, 1e14, 999999999999999.0,
                               1e15, 123456789012345.6, 0.000000001, 0.0000000015})
        EXPECT_EQ(shortest(value), library_shortest(value)) << printf_general(value, 17);
    std::mt19937_64 random(13);
    for (int i = 0; i < 300000; i++) {
        // The largest bound, 10 * 2^48, is below 2^53, so each drawn integer converts to double
        // exactly and only the division rounds.
        const auto digits = static_cast<double>(random() % (uint64_t{10} << (3 * (i % 17))));
        const int places = static_cast<int>(random() % 12);
        const double decimal = (i % 2 ? -digits : digits) / std::pow(10.0, places);
        ASSERT_EQ(shortest(decimal), library_shortest(decimal)) << printf_general(decimal, 17);
        // Each turn also tries a random bit pattern, because decimals of this kind never reach the
        // extreme exponents.
        const double bits = from_bits(random());
        ASSERT_EQ(shortest(bits), library_shortest(bits)) << printf_general(bits, 17);
    }
}

// The value is count divided by 10 to the power of places: 1505 at 2 places is 15.05.
std::string units(int64_t count, int places)
{
    char text[number_room];
    return std::string(text, units_text(text, {count, places}));
}

TEST(UnitsText, IsTheDecimalScalesText)
{
    // The rows cover dropped trailing zeros (1500 at 2 is 15), zeros filled in after the point (5
    // at 2 is 0.05) and the ends of the range. INT64_MIN + 1 is the lowest count whose magnitude
    // still fits in int64_t.
    for (const auto &[count, places, expected] : std::vector<std::tuple<int64_t, int, std::string>>{
             {-67, 1, "-6.7"},
             {0, 3, "0"},
             {5, 2, "0.05"},
             {-5, 2, "-0.05"},
             {1500, 2, "15"},
             {1505, 2, "15.05"},
             {120, 0, "120"},
             {999999999999999, 15, "0.999999999999999"},
             {-999999999999999, 0, "-999999999999999"},
             {INT64_MAX, 0, "9223372036854775807"},
             {INT64_MIN + 1, 15, "-9223.372036854775807"},
             {10000000000000000, 1, "1000000000000000"},
         })
        EXPECT_EQ(units(count, places), expected) << count << " at " << places;
    std::mt19937_64 random(17);
    for (int i = 0; i < 100000; i++) {
        const int places = static_cast<int>(random() % 16);
        // The modulus runs through the powers of two from 1 to 2^49, so counts of all lengths
        // occur; a modulus of 1 always gives 0.
        const auto count =
            static_cast<int64_t>(random() % (uint64_t{1} << (i % 50))) * (i % 2 ? -1 : 1);
        DecimalScale scale;
        scale.places = places;
        ASSERT_EQ(units(count, places), scale.text(count)) << count << " at " << places;
    }
}

TEST(UseDecimal, SwapsOnlyThePoint)
{
    for (const auto &[text, decimal, expected] :
         std::vector<std::tuple<std::string, char, std::string>>{{"-6.7", ',', "-6,7"},
                                                                 {"1.5e-07", ',', "1,5e-07"},
                                                                 {"150", ',', "150"},
                                                                 {"0.25", '.', "0.25"}}) {
        // use_decimal edits the characters in place, so it works on a copy of the table's constant
        // text. The length never changes, as one character replaces another.
        std::string swapped = text;
        use_decimal(swapped.data(), swapped.data() + swapped.size(), decimal);
        EXPECT_EQ(swapped, expected);
    }
}

std::string read_back(FILE *file)
{
    // Rewinding also writes out what the stream itself has pending, so text missing from the
    // result has not yet reached the stream. Reading on to the end of the file lets the caller
    // write again afterwards.
    std::rewind(file);
    std::string text;
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

// A buffer of 40 bytes fills and spills many times over.
TEST(Output, WritesEverythingInOrderThroughASmallBuffer)
{
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Output out(file, 40);
    std::string expected;
    for (int i = 0; i < 200; i++) {
        const double value = i * 0.37;
        out.text("line ");
        // Only this number gets a comma. shortest keeps its point, and the expected line below is
        // put together the same way.
        out.general(value, {','});
        out.character(' ');
        // In the first turn this is -0.0, so the sign of zero has to come through as well.
        out.shortest(-value);
        out.character('\n');
        std::string point = printf_general(value);
        use_decimal(point.data(), point.data() + point.size(), ',');
        expected += "line " + point + ' ' + shortest(-value) + '\n';
    }
    const std::string long_text(1000, 'x'); // larger than the buffer
    out.text(long_text);
    expected += long_text;
    // The tail of the text may still be in the writer's buffer, so the file is complete only after
    // this call.
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(read_back(file), expected);
    std::fclose(file);
}

TEST(Output, FlushHandsTheTextToTheStreamAtOnce)
{
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Output out(file);
    out.text("one report\n");
    // Shows that the text is held in the writer itself: read_back would have found it had it been
    // handed to the stream.
    EXPECT_EQ(read_back(file), "");
    EXPECT_TRUE(out.flush());
    EXPECT_EQ(read_back(file), "one report\n");
    std::fclose(file);
}

TEST(Output, AFullDeviceIsReportedWithItsReason)
{
    FILE *full = std::fopen("/dev/full", "w");
    // The device exists on Linux; elsewhere the test is skipped rather than failed.
    if (!full)
        GTEST_SKIP() << "no /dev/full here";
    // Writes to this device fail with ENOSPC. The loop sends 2500 bytes through 64, so the buffer
    // spills many times before the final flush, and an error met on the way must still be reported
    // there.
    Output out(full, 64);
    for (int i = 0; i < 100; i++)
        out.text("a line that does not fit\n");
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error(), ENOSPC);
    std::fclose(full);
}

} // namespace
