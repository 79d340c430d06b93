#include "decimal.h"

#include "nearest_double.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The shape of a written number: its significant digits as a whole number
// when there are at most 19 of them, and the powers of ten of its highest and
// lowest non-zero digits. Powers are 64-bit on every target: a text of any
// length with any exponent has its digits at their true places.
struct Shape {
    uint64_t mantissa = 0;
    int64_t significant = 0; // digits from the highest non-zero one to the lowest
    int64_t highest = 0, lowest = 0;
    bool zero = true;
};

// A digit of a written number and the power of ten it stands for.
struct PlacedDigit {
    char digit;
    int64_t power;
};

// An exponent's magnitude stops growing here: no text in memory has this many
// digits, so a larger exponent still leaves every digit far out of a double's
// range, and adding a text's digit count to it cannot overflow.
constexpr int64_t exponent_limit = 1'000'000'000'000'000'000;

// A count of decimal places or digits as a Decimal holds it: any count past
// 15 means the same (the amounts compare as doubles), and two such counts
// still add up without overflow.
int as_count(int64_t count)
{
    return static_cast<int>(std::clamp<int64_t>(count, 0, INT_MAX / 2));
}

// Adds a digit, from the highest one down, to the shape.
void add_digit(Shape &shape, PlacedDigit placed)
{
    const char digit = placed.digit;
    const int64_t power = placed.power;
    if (digit == '0')
        return;
    if (shape.zero) {
        shape.zero = false;
        shape.highest = power;
    } else {
        for (int64_t p = shape.lowest - 1; p > power; p--) // the zeros between
            shape.mantissa = shape.significant++ < 19 ? shape.mantissa * 10 : shape.mantissa;
    }
    shape.mantissa = shape.significant++ < 19 ? shape.mantissa * 10 + (digit - '0') : 0;
    shape.lowest = power;
}

// Reads sign, digits, separator and exponent; false unless text is exactly that.
bool read_shape(std::string_view text, char separator, Shape &shape, bool &negative)
{
    size_t i = 0;
    negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        i++;
    const size_t integer_start = i;
    while (i < text.size() && is_digit(text[i]))
        i++;
    const size_t integer_end = i;
    size_t fraction_start = i, fraction_end = i;
    if (i < text.size() && text[i] == separator) {
        fraction_start = ++i;
        while (i < text.size() && is_digit(text[i]))
            i++;
        fraction_end = i;
    }
    if (integer_end == integer_start && fraction_end == fraction_start)
        return false;
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        const bool exponent_negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            i++;
        if (i == text.size() || !is_digit(text[i]))
            return false;
        for (; i < text.size() && is_digit(text[i]); i++)
            exponent =
                exponent < exponent_limit / 10 ? exponent * 10 + (text[i] - '0') : exponent_limit;
        exponent = exponent_negative ? -exponent : exponent;
    }
    if (i != text.size())
        return false;
    const auto integer_digits = static_cast<int64_t>(integer_end - integer_start);
    for (size_t k = integer_start; k < integer_end; k++)
        add_digit(shape, {text[k],
                          exponent + integer_digits - 1 - static_cast<int64_t>(k - integer_start)});
    for (size_t k = fraction_start; k < fraction_end; k++)
        add_digit(shape, {text[k], exponent - 1 - static_cast<int64_t>(k - fraction_start)});
    return true;
}

constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value by the general conversion, which rounds correctly: the text with
// '.' as separator and no leading '+'.
NumberFault convert(std::string_view text, char separator, const Shape &shape, bool negative,
                    double &value)
{
    std::string plain(text.substr(!text.empty() && text[0] == '+' ? 1 : 0));
    std::replace(plain.begin(), plain.end(), separator, '.');
    const auto [end, status] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (status == std::errc::result_out_of_range && shape.highest < 0) {
        value = negative ? -0.0 : 0.0; // below the smallest double: the decimal is nearly 0
        return NumberFault::none;
    }
    if (status != std::errc() || end != plain.data() + plain.size())
        return NumberFault::out_of_range;
    return NumberFault::none;
}

// Up to 15 digits are exact in a double, as are the powers of ten up to
// 10^22, so one multiplication or division rounds exactly as the general
// conversion does, at a fraction of its cost. Only where doubles are
// evaluated as doubles: a wider format (x87) rounds twice.
constexpr bool rounds_once = FLT_EVAL_METHOD == 0;

// A plain text this long at most is read in one pass below: a copy of it
// fits on the stack, and without an exponent it cannot leave a double's range.
constexpr size_t plain_limit = 64;

// The value of a text by the general conversion, which rounds correctly;
// false unless it reads the whole text.
bool converts_whole(std::string_view text, double &value)
{
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    return status == std::errc() && end == text.data() + text.size();
}

// The value of a plain text by the general conversion. It reads neither '+'
// nor a separator other than '.', so only such texts are copied. Kept out of
// line: its buffer and call would cost the short amounts' path registers.
[[gnu::noinline]] bool convert_plain(std::string_view text, char separator, double &value)
{
    if (text[0] != '+' && separator == '.')
        return converts_whole(text, value);
    char copy[plain_limit];
    text.remove_prefix(text[0] == '+' ? 1 : 0);
    std::replace_copy(text.begin(), text.end(), copy, separator, '.');
    return converts_whole({copy, text.size()}, value);
}

// The digits from i on added to whole, up to the first other character,
// where i then stands. Unsigned throughout: a signed char's widening costs
// instructions in the loop every amount runs.
uint64_t add_digits(std::string_view text, size_t &i, uint64_t whole)
{
    for (unsigned digit = 0;
         i < text.size() && (digit = static_cast<unsigned char>(text[i]) - unsigned{'0'}) <= 9; i++)
        whole = whole * 10 + digit;
    return whole;
}

// Where a plain text's digits are: the integer ones from integer_start to
// integer_end, the decimals from fraction_start to the end.
struct PlainParts {
    size_t integer_start, integer_end, fraction_start;
};

void count_places(std::string_view text, const PlainParts &parts, Decimal &number)
{
    size_t leading = parts.integer_start; // zeros before the first non-zero integer digit
    while (leading < parts.integer_end && text[leading] == '0')
        leading++;
    size_t places = text.size() - parts.fraction_start; // decimals up to the last non-zero one
    while (places > 0 && text[parts.fraction_start + places - 1] == '0')
        places--;
    number.places = static_cast<int>(places);
    number.digits = static_cast<int>(parts.integer_end - leading);
}

// The digits of a plain text from its first non-zero one to its last
// non-zero decimal (number.places of them), as a whole number; false past 19
// of them, which a 64-bit number may not hold. Digit by digit: only texts
// whose zeros pad them past 19 digits come here.
bool significant_digits(std::string_view text, const PlainParts &parts, const Decimal &number,
                        uint64_t &significand)
{
    uint64_t whole = 0;
    int count = 0;
    const auto add = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; k++) {
            const auto digit = static_cast<unsigned>(text[k] - '0');
            count += whole != 0 || digit != 0;
            whole = whole * 10 + digit;
        }
    };
    add(parts.integer_start, parts.integer_end);
    add(parts.fraction_start, parts.fraction_start + static_cast<size_t>(number.places));
    significand = whole;
    return count <= 19;
}

// The eight bytes at text as a word whose lowest byte is the first, in
// either byte order.
uint64_t first_byte_lowest(const char *text)
{
    uint64_t word = 0;
    std::memcpy(&word, text, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// Whether each byte is '0' to '9': its high nibble, and that of the byte plus
// 6, is 3 exactly for those. The test is byte by byte (a carry comes only out
// of a byte that fails itself), so it holds in either byte order.
bool eight_digits(uint64_t word)
{
    constexpr uint64_t high = 0xF0F0F0F0F0F0F0F0, six = 0x0606060606060606;
    return ((word & high) | ((word + six) & high) >> 4) == 0x3333333333333333;
}

// The value of eight digits, the first in the lowest byte: pairs of digits,
// then fours, then all eight, each step one multiplication that adds ten (a
// hundred, ten thousand) times each lane to the next.
uint64_t value_of_eight(uint64_t word)
{
    word = (word & 0x0F0F0F0F0F0F0F0F) * (10 * 256 + 1) >> 8;
    word = (word & 0x00FF00FF00FF00FF) * (100 * 65536 + 1) >> 16;
    return (word & 0x0000FFFF0000FFFF) * (10000 * (uint64_t{1} << 32) + 1) >> 32;
}

constexpr uint64_t whole_powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// whole followed by the digits from text[from] to the end, eight at a time;
// the last few as the text's last eight bytes with those before them made
// '0' (the text holds more than 15). False if one is not a digit. Past 19
// digits the result wraps, and the caller does not use it.
bool append_digits(std::string_view text, size_t from, uint64_t &whole)
{
    size_t i = from;
    for (; text.size() - i >= 8; i += 8) {
        const uint64_t word = first_byte_lowest(text.data() + i);
        if (!eight_digits(word))
            return false;
        whole = whole * 100'000'000 + value_of_eight(word);
    }
    if (const size_t rest = text.size() - i; rest > 0) {
        const uint64_t kept = ~uint64_t{0} << (8 * (8 - rest)); // the last `rest` bytes
        const uint64_t word = (first_byte_lowest(text.data() + text.size() - 8) & kept) |
                              (0x3030303030303030 & ~kept);
        if (!eight_digits(word))
            return false;
        whole = whole * whole_powers_of_ten[rest] + value_of_eight(word);
    }
    return true;
}

// Where a plain text's integer digits end, and their value when there are at
// most 19 of them.
struct IntegerDigits {
    size_t end;
    uint64_t value;
};

// The plain shape read on from the end of its integer digits, for a text of
// more than 15 digits. Up to 19 significant digits are one whole number,
// whose nearest double integer arithmetic finds; the general conversion
// reads the rest. Out of line: the short amounts' path would save registers
// for its call.
[[gnu::noinline]] bool read_long_plain(std::string_view text, char separator, Decimal &number,
                                       IntegerDigits integer)
{
    const size_t integer_end = integer.end;
    const size_t integer_start = text[0] == '-' || text[0] == '+' ? 1 : 0;
    const bool fraction = integer_end < text.size() && text[integer_end] == separator;
    const PlainParts parts{integer_start, integer_end, integer_end + (fraction ? 1 : 0)};
    uint64_t significand = integer.value;
    if (text.size() > plain_limit || !append_digits(text, parts.fraction_start, significand))
        return false;
    count_places(text, parts, number);
    const size_t written = text.size() - parts.fraction_start;
    int places = static_cast<int>(written);
    bool whole = true;
    if (integer_end - integer_start + written > 19) { // unless zeros pad the digits
        whole = significant_digits(text, parts, number, significand);
        places = number.places;
    }
    if (whole && places <= nearest_double_places &&
        nearest_double(significand, places, text[0] == '-', number.value))
        return true;
    return convert_plain(text, separator, number.value);
}

} // namespace

// The plain shape read in one pass: an optional sign, digits with at most one
// separator among or after them, no exponent, at most plain_limit characters.
// False for any other text, which the general reading then takes. The places
// and digits come from the positions of the outermost non-zero digits. Up to
// 15 digits, the digits as one whole number over 10^(decimals written) are
// the same real number as the general reading's significant digits at their
// place, and both are one correctly rounded operation on exact operands: the
// same double. A text with more digits goes to the general conversion as it
// is, once read_long_plain has checked its shape.
bool read_plain_decimal(std::string_view text, char separator, Decimal &number)
{
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        i++;
    PlainParts parts{i, 0, 0};
    uint64_t whole = add_digits(text, i, 0); // wraps past 19 digits, used only up to 15
    parts.integer_end = i;
    const bool fraction = i < text.size() && text[i] == separator;
    parts.fraction_start = fraction ? ++i : i;
    const size_t integers = parts.integer_end - parts.integer_start;
    if (integers + text.size() - parts.fraction_start > 15) // if all are digits
        return read_long_plain(text, separator, number, {parts.integer_end, whole});
    if (fraction)
        whole = add_digits(text, i, whole);
    const size_t decimals = i - parts.fraction_start;
    if (i != text.size() || integers + decimals == 0)
        return false;
    count_places(text, parts, number);
    if (!rounds_once) // up to 15 digits: whole holds them all
        return nearest_double(whole, static_cast<int>(decimals), negative, number.value) ||
               convert_plain(text, separator, number.value);
    const double magnitude = static_cast<double>(whole) / powers_of_ten[decimals];
    number.value = negative ? -magnitude : magnitude;
    return true;
}

NumberFault parse_decimal(std::string_view text, char separator, Decimal &number)
{
    text = trimmed(text);
    if (text.empty())
        return NumberFault::empty;
    if (read_plain_decimal(text, separator, number))
        return NumberFault::none;
    Shape shape;
    bool negative = false;
    if (!read_shape(text, separator, shape, negative)) {
        // Only the words for infinity and NaN read as a double now.
        double value = 0;
        const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
        const bool word =
            status == std::errc() && end == text.data() + text.size() && !std::isfinite(value);
        return word ? NumberFault::not_finite : NumberFault::not_a_number;
    }
    number.places = shape.zero ? 0 : as_count(-shape.lowest);
    number.digits = shape.zero ? 0 : as_count(shape.highest + 1);
    if (shape.zero) {
        number.value = negative ? -0.0 : 0.0;
        return NumberFault::none;
    }
    if (rounds_once && shape.significant <= 15 && shape.lowest >= -22 && shape.lowest <= 22) {
        const double mantissa = static_cast<double>(shape.mantissa);
        const double magnitude = shape.lowest >= 0 ? mantissa * powers_of_ten[shape.lowest]
                                                   : mantissa / powers_of_ten[-shape.lowest];
        number.value = negative ? -magnitude : magnitude;
        return NumberFault::none;
    }
    return convert(text, separator, shape, negative, number.value);
}

std::string shortest(double value)
{
    char buffer[64];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

void DecimalScale::include(const Decimal &number)
{
    places = std::max(places, number.places);
    digits = std::max(digits, number.digits);
}

int64_t DecimalScale::units(double value) const
{
    // |value| < 10^(15 - places), so value * 10^places is below 10^15 and the
    // product's rounding errors stay far below half a unit.
    return std::llround(value * powers_of_ten[places]);
}

std::string DecimalScale::text(int64_t units) const
{
    const bool negative = units < 0;
    std::string digits_text = std::to_string(negative ? -units : units);
    if (places > 0) {
        if (digits_text.size() <= static_cast<size_t>(places))
            digits_text.insert(0, static_cast<size_t>(places) + 1 - digits_text.size(), '0');
        digits_text.insert(digits_text.size() - static_cast<size_t>(places), 1, '.');
        digits_text.erase(digits_text.find_last_not_of('0') + 1);
        if (digits_text.back() == '.')
            digits_text.pop_back();
    }
    if (negative)
        digits_text.insert(0, 1, '-');
    return digits_text;
}
