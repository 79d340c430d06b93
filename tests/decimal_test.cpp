// The report program's decimal reader: the fast conversion of common shapes
// must give exactly the double the general conversion gives, and the places
// and digits it reports must be those the text needs as written.
#include "decimal.h"
#include "nearest_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Feeds parse_decimal texts whose result is known from elsewhere and compares the value bit for
// bit, along with the places and digits it reports. The known results come from from_chars through
// general(), from strtod, from counts taken on the text and from tables of chosen cases. Random
// texts cover short and long shapes, while the tables hold rounding ties, refusals and exponents
// far outside a double's range. The last test hands parsed numbers to DecimalScale and converts to
// units and back. general() returns 0 where from_chars reports a failure, since that leaves value
// as it was.
double general(const std::string &text)
{
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Two doubles are the same when their bits are: -0 is not 0 here.
bool same_double(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Decimal, ReadsEveryShapeToTheDoubleTheGeneralConversionGives)
{
    // The seed is fixed and the standard defines the generator's sequence, so a failing text turns
    // up again on the next run.
    std::mt19937_64 random(11);
    for (int i = 0; i < 200000; i++) {
        std::string text = random() % 4 == 0 ? "-" : "";
        // Each part gets 0 to 17 digits, so a text can carry 34 of them, more than a 64-bit
        // integer can hold.
        const int integer_digits = static_cast<int>(random() % 18),
                  fraction_digits = static_cast<int>(random() % 18);
        for (int d = 0; d < integer_digits; d++)
            text += static_cast<char>('0' + random() % 10);
        // A text without integer digits still gets a separator and at least one decimal, as in
        // ".7", because a lone "." is not a number. With integer digits and no decimals the
        // separator is left out.
        if (fraction_digits > 0 || integer_digits == 0)
            text += '.';
        for (int d = 0; d < std::max(fraction_digits, integer_digits == 0 ? 1 : 0); d++)
            text += static_cast<char>('0' + random() % 10);
        // A third of the texts get an exponent from -30 to 29. With at most 17 digits on either
        // side, the value stays well inside a double's range, so neither overflow nor underflow
        // comes into play here.
        if (random() % 3 == 0)
            text.append("e").append(std::to_string(static_cast<int>(random() % 60) - 30));
        Decimal number{};
        ASSERT_EQ(parse_decimal(text, '.', number), NumberFault::none) << text;
        ASSERT_TRUE(same_double(number.value, general(text))) << text;
        // from_chars knows only the point, so the comma form is checked against the conversion of
        // the original text. Texts without a separator are simply read a second time, with the
        // comma as the separator setting.
        std::string comma = text;
        if (const size_t point = comma.find('.'); point != std::string::npos)
            comma[point] = ',';
        ASSERT_EQ(parse_decimal(comma, ',', number), NumberFault::none) << comma;
        ASSERT_TRUE(same_double(number.value, general(text))) << comma;
    }
}

// Amounts that a quotient in x87's wider format, rounded again to double,
// reads one unit in the last place low.
TEST(Decimal, ReadsToTheNearestDoubleWhereDoublesAreEvaluatedWider)
{
    struct Case {
        const char *text;
        double value;
    };
    // The hexadecimal literals state the expected bits directly, so the expected value does not
    // depend on another decimal conversion.
    for (const Case &c : {Case{"0.0014883629", 0x1.862a57eb9a049p-10},
                          Case{"1.659255652e-05", 0x1.16607cd40988dp-16}}) {
        Decimal number{};
        ASSERT_EQ(parse_decimal(c.text, '.', number), NumberFault::none) << c.text;
        EXPECT_TRUE(same_double(number.value, c.value)) << c.text;
    }
}

TEST(Decimal, SaysThePlacesAndDigitsAWrittenNumberNeeds)
{
    struct Case {
        const char *text;
        int places, digits;
    };
    // Both counts apply to the number with its exponent worked in: 1.2e3 is 1200, with 4 integer
    // digits and no decimals, and 3e-7 is 0.0000003, with 7 decimals and no integer digits. They
    // come from the text and not from the double: 1e-400 is too small for a double but still needs
    // 400 places.
    for (const Case &c :
         {Case{"1.25", 2, 1}, Case{"1.250", 2, 1}, Case{"1.2e3", 0, 4}, Case{"3e-7", 7, 0},
          Case{"0", 0, 0}, Case{"-0.0", 0, 0}, Case{"123.4", 1, 3}, Case{"0.5", 1, 0},
          Case{"1000", 0, 4}, Case{"  +12.50 ", 1, 2}, Case{"1e-400", 400, 0}, Case{".5", 1, 0},
          Case{"7.", 0, 1}}) {
        Decimal number{};
        ASSERT_EQ(parse_decimal(c.text, '.', number), NumberFault::none) << c.text;
        EXPECT_EQ(number.places, c.places) << c.text;
        EXPECT_EQ(number.digits, c.digits) << c.text;
    }
}

// Random short decimals, with leading and trailing zeros, against counts
// taken from the text itself: the places up to the last non-zero decimal,
// the digits from the first non-zero integer digit.
TEST(Decimal, SaysThePlacesAndDigitsOfShortDecimalsAsWritten)
{
    std::mt19937_64 random(12);
    for (int i = 0; i < 100000; i++) {
        // A third of the digits are forced to 0 and the others may be 0 as well, so leading and
        // trailing zeros, which the counts must leave out, come up often.
        const auto digits_of = [&](size_t count) {
            std::string digits;
            for (size_t d = 0; d < count; d++)
                digits += static_cast<char>('0' + (random() % 3 == 0 ? 0 : random() % 10));
            return digits;
        };
        const std::string integer = digits_of(random() % 9), fraction = digits_of(random() % 9);
        // Of the two parts either may be empty: "12" and "" give "12", "" and "5" give ".5", and
        // two empty parts give ".0", so the text has at least one digit.
        const std::string text = std::string(random() % 3 == 0 ? "-" : "") + integer +
                                 (fraction.empty() && !integer.empty() ? "" : ".") +
                                 (integer.empty() && fraction.empty() ? "0" : fraction);
        const bool zero = text.find_first_of("123456789") == std::string::npos;
        // For "0120" and "0500", last is 1, which makes 2 places, and first is 1, which makes 4 -
        // 1 = 3 digits.
        const size_t last = fraction.find_last_not_of('0'), first = integer.find_first_not_of('0');
        Decimal number{};
        ASSERT_EQ(parse_decimal(text, '.', number), NumberFault::none) << text;
        EXPECT_EQ(number.places, zero || last == std::string::npos ? 0 : static_cast<int>(last + 1))
            << text;
        EXPECT_EQ(number.digits,
                  zero || first == std::string::npos ? 0 : static_cast<int>(integer.size() - first))
            << text;
        ASSERT_TRUE(same_double(number.value, general(text))) << text;
    }
}

// The places and digits of a decimal as written: the decimals up to the last
// non-zero one, the integer digits from the first non-zero one.
std::pair<int, int> counted(const std::string &integer, const std::string &fraction)
{
    // A part that is empty or all zeros gives npos and must count as 0. Without the test on first,
    // an integer part of "00" would give 2 - npos, which wraps round to 3.
    const size_t last = fraction.find_last_not_of('0'), first = integer.find_first_not_of('0');
    return {last == std::string::npos ? 0 : static_cast<int>(last + 1),
            first == std::string::npos ? 0 : static_cast<int>(integer.size() - first)};
}

// Amounts at full double precision and beyond: 16 to 25 digits with the
// separator at every position or none, leading and trailing zeros, either
// sign, either separator. Two references: strtod in the C locale with the
// counts taken from the text, and the same text with an exponent of 0, which
// the reading of exponents takes.
TEST(Decimal, ReadsLongDecimalsAsTheReferencesDo)
{
    std::mt19937_64 random(13);
    for (int i = 0; i < 300000; i++) {
        // There are 16 to 25 digits, with at most 7 forced zeros at each end, so at least two
        // digits in between are not forced to 0.
        const size_t count = 16 + random() % 10,
                     zeros_before = random() % 4 == 0 ? random() % 8 : 0,
                     zeros_after = random() % 4 == 0 ? random() % 8 : 0;
        std::string digits;
        for (size_t d = 0; d < count; d++) {
            // The second condition covers the last zeros_after positions: with 16 digits and 3
            // zeros, those are positions 13, 14 and 15.
            const bool zero = d < zeros_before || count - d <= zeros_after || random() % 8 == 0;
            digits += static_cast<char>('0' + (zero ? 0 : random() % 10));
        }
        // 0 puts the separator before the first digit and count puts it after the last. For count
        // + 1 the fraction must not be cut with substr, which throws when the start lies past the
        // end of the string.
        const size_t point = random() % (count + 2); // count + 1: no separator
        const std::string integer = digits.substr(0, std::min(point, count)),
                          fraction = point <= count ? digits.substr(point) : "";
        const std::string sign = random() % 3 == 0 ? "-" : random() % 6 == 0 ? "+" : "";
        const std::string text = sign + integer + (point <= count ? "." : "") + fraction;
        const auto [places, digits_before] = counted(integer, fraction);
        // general() could not serve as the reference here: from_chars does not accept the leading
        // '+' that some of these texts have, while strtod does.
        const double expected = std::strtod(text.c_str(), nullptr);
        std::string comma = text;
        std::replace(comma.begin(), comma.end(), '.', ',');
        // The separator changes neither the value nor the counts, so what was worked out for the
        // point form also holds for the comma form.
        for (const auto &[written, separator] : {std::pair{text, '.'}, std::pair{comma, ','}}) {
            Decimal number{}, exponent{};
            ASSERT_EQ(parse_decimal(written, separator, number), NumberFault::none) << written;
            ASSERT_TRUE(same_double(number.value, expected)) << written;
            ASSERT_EQ(number.places, places) << written;
            ASSERT_EQ(number.digits, digits_before) << written;
            ASSERT_EQ(parse_decimal(written + "e0", separator, exponent), NumberFault::none);
            ASSERT_TRUE(same_double(number.value, exponent.value)) << written;
            ASSERT_EQ(number.places, exponent.places) << written;
            ASSERT_EQ(number.digits, exponent.digits) << written;
        }
    }
}

// Long decimals that round at the last bit, halfway cases among them, and
// the longest ones, whose values reach a double's extremes.
TEST(Decimal, RoundsLongDecimalsToTheNearestDouble)
{
    const std::string zeros(400, '0');
    struct Case {
        std::string text;
        double value;
        int places, digits;
    };
    // Doubles just above 2^53 lie 2 apart. 9007199254740993 is 2^53 + 1, a tie that goes down to
    // 2^53, and the one ending in 995 is a tie that goes up to 2^53 + 4. A single 1 in the ninth
    // decimal breaks the first tie upwards, to 2^53 + 2. The two texts with 53 decimals do the
    // same just above 1: the first is exactly 1 + 2^-53, a tie, and the second is slightly more.
    for (const Case &c : {
             Case{"9007199254740993", 0x1p53, 0, 16}, // halfway: to the even one
             Case{"9007199254740995", 0x1.0000000000002p53, 0, 16},
             Case{"9007199254740993.000000001", 0x1.0000000000001p53, 9, 16},
             Case{"9999999999999999.5", 1e16, 1, 16},
             Case{"-0.30000000000000004", -(0.1 + 0.2), 17, 0},
             Case{"0.1000000000000000055511151231257827", 0.1, 34, 0},
             Case{"1.00000000000000011102230246251565404236316680908203125", 1, 53, 1},
             Case{"1.00000000000000011102230246251565404236316680908203126", 0x1.0000000000001p0,
                  53, 1},
             Case{"-0.000000000000000000000", -0.0, 0, 0},
             Case{"+00000000000000000012.500000", 12.5, 1, 2},
             Case{"0." + zeros.substr(0, 61) + "1", 1e-62, 62, 0}, // 64 characters
             Case{"0." + zeros.substr(0, 62) + "1", 1e-63, 63, 0},
             Case{"179769313486231570" + zeros.substr(0, 291) + ".0", DBL_MAX, 0, 309},
             Case{"0." + zeros.substr(0, 323) + "5", 0x1p-1074, 324, 0},
         }) {
        for (const char separator : {'.', ','}) {
            std::string text = c.text;
            std::replace(text.begin(), text.end(), '.', separator);
            Decimal number{};
            ASSERT_EQ(parse_decimal(text, separator, number), NumberFault::none) << text;
            EXPECT_TRUE(same_double(number.value, c.value)) << text << " read as " << number.value;
            EXPECT_EQ(number.places, c.places) << text;
            EXPECT_EQ(number.digits, c.digits) << text;
        }
    }
}

TEST(Decimal, RefusesWhatIsNotAFiniteDecimal)
{
    struct Case {
        std::string text;
        char separator;
        NumberFault fault;
    };
    for (const Case &c :
         {Case{"", '.', NumberFault::empty},
          Case{"  ", '.', NumberFault::empty},
          Case{"1,5", '.', NumberFault::not_a_number},
          Case{"1.5", ',', NumberFault::not_a_number},
          Case{"12mm", '.', NumberFault::not_a_number},
          Case{".", '.', NumberFault::not_a_number},
          Case{"1e", '.', NumberFault::not_a_number},
          Case{"0x10", '.', NumberFault::not_a_number},
          Case{"--1", '.', NumberFault::not_a_number},
          Case{"-", '.', NumberFault::not_a_number},
          Case{"+.", '.', NumberFault::not_a_number},
          Case{"nan", '.', NumberFault::not_finite},
          Case{"-Infinity", '.', NumberFault::not_finite},
          Case{"1e400", '.', NumberFault::out_of_range},
          Case{"12345678901234567.8.9", '.', NumberFault::not_a_number},
          Case{"12345678901234567,5", '.', NumberFault::not_a_number},
          Case{"12345678901234567.5", ',', NumberFault::not_a_number},
          Case{"+-12345678901234567", '.', NumberFault::not_a_number},
          Case{"1234567890123456789-", '.', NumberFault::not_a_number},
          Case{"0x12345678901234567", '.', NumberFault::not_a_number},
          Case{"1.2345678/01234567", '.', NumberFault::not_a_number},
          Case{"1.23456789:1234567", '.', NumberFault::not_a_number},
          Case{"1.234567890123456?", '.', NumberFault::not_a_number},
          Case{"1.2345678\xff"
               "01234567",
               '.', NumberFault::not_a_number},
          Case{"1.23456789012345 7", '.', NumberFault::not_a_number},
          Case{"-1234567890123456-", '.', NumberFault::not_a_number},
          Case{std::string("1").append(400, '0'), '.', NumberFault::out_of_range}}) {
        Decimal number{};
        EXPECT_EQ(parse_decimal(c.text, c.separator, number), c.fault) << c.text;
    }
    Decimal tiny{};
    ASSERT_EQ(parse_decimal("-1e-400", '.', tiny), NumberFault::none);
    EXPECT_TRUE(same_double(tiny.value, -0.0)) << "an underflow keeps its sign";
}

// Digit places come from the whole exponent and the whole text, however long:
// a million zeros before a digit and an exponent of a million cancel exactly.
TEST(Decimal, ReadsAmountsOfAnyLengthAtTheirTruePlaces)
{
    const std::string zeros(1000010, '0');
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "..." + zeros.
    const auto joined = [](std::initializer_list<std::string_view> parts) {
        std::string text;
        for (std::string_view part : parts)
            text += part;
        return text;
    };
    struct Case {
        std::string text;
        double value;
        int places, digits;
    };
    // In the first row the 1 stands at decimal place 1000011, so an exponent of 1000015 leaves
    // 10^4, which has 5 integer digits. In the second, 1000005 zeros follow the 1 and an exponent
    // of -1000003 leaves 10^2. A reader that capped either the zeros or the exponent would miss
    // these values.
    for (const Case &c : {
             Case{joined({"0.", zeros, "1e1000015"}), 1e4, 0, 5},
             Case{joined({"1", zeros.substr(5), "e-1000003"}), 100, 0, 3},
             Case{joined({"-", zeros, zeros, "1234.5e-2"}), -12.345, 3, 2},
             Case{joined({"0.", zeros, "12345678901234567e1000020"}), 1234567890.1234567, 7, 10},
             Case{joined({"1", zeros, "e-1000010"}), 1, 0, 1},
             Case{"0.5e-99999999999999999999999", 0, 1 << 30, 0},
             Case{"-7e-9999999999999999999", -0.0, 1 << 30, 0},
             Case{"1e-2147483649", 0, 1 << 30, 0},
         }) {
        Decimal number{};
        // A text can be over two million characters long, so a failure shows just the first 20 and
        // the last 30.
        const std::string shown =
            c.text.size() > 60 ? c.text.substr(0, 20) + "..." + c.text.substr(c.text.size() - 30)
                               : c.text;
        ASSERT_EQ(parse_decimal(c.text, '.', number), NumberFault::none) << shown;
        EXPECT_TRUE(same_double(number.value, c.value)) << shown << " read as " << number.value;
        if (c.value != 0) { // the general conversion leaves an underflow's value alone
            EXPECT_TRUE(same_double(number.value, general(c.text))) << shown;
        }
        // 1 << 30 marks the rows whose exponent goes beyond what an int can hold. An exact count
        // of places is not expected there, just a very large one.
        if (c.places == 1 << 30) {
            EXPECT_GT(number.places, 1000000) << shown;
        } else {
            EXPECT_EQ(number.places, c.places) << shown;
        }
        EXPECT_EQ(number.digits, c.digits) << shown;
    }
    Decimal number{};
    // In the last text the 1 stands at place 1000011 and the exponent lifts it to 10^309, just
    // past the largest double, about 1.8 * 10^308.
    for (const std::string &text :
         {std::string("1e99999999999999999999"), std::string("-1e9223372036854775808"),
          "0." + zeros + "1e1000320"})
        EXPECT_EQ(parse_decimal(text, '.', number), NumberFault::out_of_range) << text.size();
}

TEST(Decimal, ScaleRecoversUnitsAndWritesThemBack)
{
    DecimalScale scale;
    Decimal number{};
    // The scale gathers the needs of the numbers included: at most 2 places and 9 integer digits,
    // 11 digits together, which is within the 15 that exact() is expected to allow.
    for (const char *text : {"999999999.99", "0.01", "-0.3"}) {
        ASSERT_EQ(parse_decimal(text, '.', number), NumberFault::none);
        scale.include(number);
    }
    ASSERT_TRUE(scale.exact());
    // The unit is shared by all the amounts: with 2 places it is a hundredth, so -0.3 becomes -30
    // although it was written with one decimal. Writing back drops the zeros at the end, so 100
    // units give "1" and not "1.00".
    EXPECT_EQ(scale.units(999999999.99), 99999999999);
    EXPECT_EQ(scale.units(-0.3), -30);
    EXPECT_EQ(scale.text(-67), "-0.67");
    EXPECT_EQ(scale.text(100), "1");
    EXPECT_EQ(scale.text(0), "0");
    ASSERT_EQ(parse_decimal("12345678901234567", '.', number), NumberFault::none);
    scale.include(number);
    EXPECT_FALSE(scale.exact()) << "17 integer digits and 2 places need more than 15 digits";
}

// Every power of ten the integer reader holds, against strtod: significands
// of every length from 1 to 64 bits. An undecided rounding is rare, and the
// general conversion takes it.
TEST(NearestDouble, GivesStrtodsDoubleAtEveryPlace)
{
    std::mt19937_64 random(17);
    int undecided = 0;
    for (int places = 0; places <= nearest_double_places; places++)
        for (int i = 0; i < 3000; i++) {
            const uint64_t significand = random() >> (random() % 64);
            const bool negative = random() % 2 == 0;
            std::string text = negative ? "-" : ""; // piece by piece, as below
            text.append(std::to_string(significand)).append("e-").append(std::to_string(places));
            double value = 0;
            if (!nearest_double(significand, places, negative, value)) {
                undecided++;
                continue;
            }
            ASSERT_TRUE(same_double(value, std::strtod(text.c_str(), nullptr))) << text;
        }
    EXPECT_LT(undecided, 10);
}

// A decimal written as digits and the power of ten of the first one, in the
// plain shape: ("12345", -2) is "0.012345", ("12345", 6) "1234500".
std::string plain_text(const std::string &digits, int power)
{
    if (power < 0) // appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "0." + ...
        return std::string("0.").append(static_cast<size_t>(-power - 1), '0').append(digits);
    const size_t integers = static_cast<size_t>(power) + 1;
    if (digits.size() <= integers)
        return digits + std::string(integers - digits.size(), '0');
    return digits.substr(0, integers) + "." + digits.substr(integers);
}

// The value halfway between a double and the next one up, exact in a long
// double (64 or more bits on every target), written to `significant` digits
// and nudged by `step` units in the last digit: the decimals nearest a tie.
std::string near_halfway(double value, int significant, int step)
{
    const long double halfway =
        (static_cast<long double>(value) + std::nextafter(value, INFINITY)) / 2;
    char written[64];
    std::snprintf(written, sizeof written, "%.*Le", significant - 1, halfway);
    std::string digits;
    const char *p = written;
    for (; *p != 'e'; p++)
        if (*p != '.')
            digits += *p;
    int power = std::atoi(p + 1);
    // The nudge, carried through the digits; a carry out of the first adds one.
    for (size_t k = digits.size(); step != 0 && k-- > 0;) {
        const int digit = digits[k] - '0' + step;
        step = digit < 0 ? -1 : digit > 9 ? 1 : 0;
        digits[k] = static_cast<char>('0' + (digit + 10) % 10);
    }
    if (step > 0) {
        digits.insert(0, 1, '1');
        power++;
    }
    return plain_text(digits, power);
}

// Decimals of 16 to 19 significant digits within a unit of their last digit
// of a value halfway between two doubles, and whole numbers past 2^53 at and
// beside a halfway point, read as strtod reads them.
TEST(NearestDouble, ReadsDecimalsBesideATieAsStrtodDoes)
{
    std::mt19937_64 random(19);
    std::uniform_real_distribution<double> power(-18, 18);
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; i++) {
        const double value = std::pow(10.0, power(random));
        for (int significant = 16; significant <= 19; significant++)
            for (int step = -1; step <= 1; step++)
                texts.push_back(near_halfway(value, significant, step));
    }
    for (int i = 0; i < 20000; i++) {
        const int shift = 1 + static_cast<int>(random() % 10);
        const uint64_t above = uint64_t{1} << 52 | (random() >> 12);
        const uint64_t tie = (above << shift) + (uint64_t{1} << (shift - 1));
        for (const uint64_t whole : {tie - 1, tie, tie + 1})
            texts.push_back(std::to_string(whole));
    }
    for (const std::string &text : texts) {
        const double expected = std::strtod(text.c_str(), nullptr);
        Decimal number{};
        ASSERT_EQ(parse_decimal(text, '.', number), NumberFault::none) << text;
        ASSERT_TRUE(same_double(number.value, expected)) << text;
        const std::string negative = std::string("-").append(text);
        ASSERT_EQ(parse_decimal(negative, '.', number), NumberFault::none) << negative;
        ASSERT_TRUE(same_double(number.value, -expected)) << negative;
    }
}

} // namespace
