#include "output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A decimal: a whole number of units of 10^-places.
struct Units {
    uint64_t digits;
    int places;
};

// "00" to "99": the digits two at a time, which halves the divisions.
constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; i++) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// 10^0 to 10^19, every power of ten a uint64_t holds.
constexpr auto whole_powers_of_ten = [] {
    std::array<uint64_t, 20> powers{};
    uint64_t power = 1;
    for (uint64_t &p : powers) {
        p = power;
        power *= 10;
    }
    return powers;
}();

// A whole number written with at least width digits, zeros in front.
struct Padded {
    uint64_t value;
    int width;
};

// Writes the number so that its digits end at end (at least one digit).
void digits_ending_at(char *end, Padded number)
{
    char *at = end;
    uint64_t value = number.value;
    for (; value >= 100; value /= 100) {
        at -= 2;
        std::memcpy(at, &digit_pairs[2 * (value % 100)], 2);
    }
    if (value >= 10) {
        at -= 2;
        std::memcpy(at, &digit_pairs[2 * value], 2);
    } else {
        *--at = static_cast<char>('0' + value);
    }
    while (end - at < number.width)
        *--at = '0';
}

// The decimal's digits at `at`: 73 units at one place are "7.3", 5 at four
// are "0.0005". Its whole part and its decimals are each written backward
// from where they end, so no digit is copied twice.
char *write_units(char *at, Units units)
{
    const uint64_t unit = whole_powers_of_ten[static_cast<size_t>(units.places)];
    const uint64_t whole = units.digits / unit;
    int whole_digits = 1;
    while (whole_digits < 20 && whole >= whole_powers_of_ten[static_cast<size_t>(whole_digits)])
        whole_digits++;
    char *const point = at + whole_digits;
    digits_ending_at(point, {whole, 1});
    if (units.places == 0)
        return point;
    *point = '.';
    char *const end = point + 1 + units.places;
    digits_ending_at(end, {units.digits % unit, units.places});
    return end;
}

// The decimal of at most most_digits significant digits and 9 places whose
// nearest double is magnitude (below 10^most_digits, most_digits at most 15),
// with no trailing zero after the point; false when there is none. Such a
// double lies within an ulp of its decimal, far less than a unit of the
// decimal's last digit, so no other decimal of as few digits is as near.
bool short_decimal(double magnitude, Units &units, int most_digits)
{
    const double limit = powers_of_ten[most_digits];
    if (!(magnitude > 0 && magnitude < limit))
        return false; // NaN too
    for (int places = 0; places <= 9; places++) {
        const double scaled = magnitude * powers_of_ten[places];
        if (scaled >= limit)
            return false; // more significant digits than most_digits
        const auto below = static_cast<uint64_t>(scaled); // exact: scaled < 10^15
        uint64_t digits = scaled - static_cast<double>(below) >= 0.5 ? below + 1 : below;
        if (static_cast<double>(digits) / powers_of_ten[places] != magnitude)
            continue;
        int shown = places;
        for (; shown > 0 && digits % 10 == 0; shown--)
            digits /= 10;
        units = Units{digits, shown};
        return true;
    }
    return false;
}

int digit_count(uint64_t digits)
{
    int count = 1;
    for (; digits >= 10; digits /= 10)
        count++;
    return count;
}

// Whether a decimal is as short written plainly as with an exponent, which
// is when the shortest form writes it plainly ("0.001", "120000"; not
// "1e-04", "1e+05").
bool plain_is_shortest(Units units)
{
    const int count = digit_count(units.digits);
    const int plain = units.places == 0      ? count
                      : count > units.places ? count + 1
                                             : units.places + 2;
    int significant = count;
    for (uint64_t digits = units.digits; digits % 10 == 0; digits /= 10)
        significant--;
    const int exponent = count - 1 - units.places;
    const int with_exponent =
        significant + (significant > 1 ? 1 : 0) + 2 + (exponent >= 100 || exponent <= -100 ? 3 : 2);
    return plain <= with_exponent;
}

// Writes the sign of value and returns where its magnitude goes.
char *after_sign(char *at, double value)
{
    if (std::signbit(value))
        *at++ = '-';
    return at;
}

} // namespace

// std::to_chars in the general format with a precision is defined as printf's
// %g in the C locale, at a seventh of printf's cost and with no locale to
// consult. A short decimal from 10^-4 up to below 10^precision, which is most
// amounts, %g writes as it is, without an exponent or trailing zeros: it is
// written digit by digit instead.
char *general_text(char *at, double value, int precision)
{
    if (precision >= 1 && precision <= 15) {
        char *const start = after_sign(at, value);
        const double magnitude = std::fabs(value);
        Units units{};
        if (magnitude == 0) {
            *start = '0';
            return start + 1;
        }
        if (magnitude >= 1e-4 && short_decimal(magnitude, units, precision))
            return write_units(start, units);
    }
    return std::to_chars(at, at + number_room, value, std::chars_format::general, precision).ptr;
}

// A short decimal is its own shortest form; it is written digit by digit
// when the plain form is the shorter one.
char *shortest_text(char *at, double value)
{
    char *const start = after_sign(at, value);
    const double magnitude = std::fabs(value);
    Units units{};
    if (magnitude == 0) {
        *start = '0';
        return start + 1;
    }
    if (short_decimal(magnitude, units, 15) && plain_is_shortest(units))
        return write_units(start, units);
    return std::to_chars(at, at + number_room, value).ptr;
}

char *units_text(char *at, DecimalUnits number)
{
    uint64_t magnitude = static_cast<uint64_t>(number.units);
    if (number.units < 0) {
        *at++ = '-';
        magnitude = 0 - magnitude;
    }
    int places = number.places;
    for (; places > 0 && magnitude % 10 == 0; places--)
        magnitude /= 10;
    return write_units(at, Units{magnitude, places});
}

void use_decimal(char *first, char *last, char decimal)
{
    if (decimal != '.')
        std::replace(first, last, '.', decimal);
}

Output::Output(FILE *stream, size_t capacity)
    : stream_(stream), buffer_(new char[std::max(capacity, number_room)]), next_(buffer_.get()),
      end_(buffer_.get() + std::max(capacity, number_room))
{
}

void Output::general(double value, NumberStyle style)
{
    char *const first = room(number_room);
    char *const last = general_text(first, value, style.precision);
    use_decimal(first, last, style.decimal);
    wrote(last);
}

void Output::shortest(double value, NumberStyle style)
{
    char *const first = room(number_room);
    char *const last = shortest_text(first, value);
    use_decimal(first, last, style.decimal);
    wrote(last);
}

void Output::units(DecimalUnits number, NumberStyle style)
{
    char *const first = room(number_room);
    char *const last = units_text(first, number);
    use_decimal(first, last, style.decimal);
    wrote(last);
}

bool Output::flush()
{
    hand_over(buffer_.get(), static_cast<size_t>(next_ - buffer_.get()));
    next_ = buffer_.get();
    if (std::fflush(stream_) != 0 && error_ == 0)
        error_ = errno != 0 ? errno : EIO;
    return error_ == 0;
}

// The whole capacity is free again, which holds any room asked for.
char *Output::spill()
{
    hand_over(buffer_.get(), static_cast<size_t>(next_ - buffer_.get()));
    next_ = buffer_.get();
    return next_;
}

void Output::text_slowly(std::string_view text)
{
    spill();
    if (text.size() >= static_cast<size_t>(end_ - next_)) {
        hand_over(text.data(), text.size()); // larger than the buffer: no copy
        return;
    }
    std::memcpy(next_, text.data(), text.size());
    next_ += text.size();
}

// After a failed write the rest is dropped: the stream has already lost part
// of the text, and the first failure is the one to report.
void Output::hand_over(const char *data, size_t size)
{
    if (error_ != 0 || size == 0)
        return;
    errno = 0;
    if (std::fwrite(data, 1, size, stream_) != size)
        error_ = errno != 0 ? errno : EIO;
}

Output &standard_output()
{
    static Output output(stdout);
    return output;
}
