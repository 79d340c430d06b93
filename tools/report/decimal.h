// Decimal numbers as a station file and its user write them: the amounts and
// the range, with '.' or ',' before the decimals, read alike in every locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A number as written: its value, and the digits a decimal needs to hold it.
struct Decimal {
    double value;
    int places; // decimal places it needs: 2 for 1.25 and 1.250, 0 for 1.2e3, 7 for 3e-7
    int digits; // digits before the decimal point: 3 for 123.4, 0 for 0.5 and for 0
};

enum class NumberFault { none, empty, not_a_number, not_finite, out_of_range };

// Reads text (blanks around it allowed): an optional sign, digits with at most
// one separator among or after them, an optional exponent. A value too small
// for a double is the decimal it is and reads as 0, with the places it needs;
// one too large is out of range. Words such as nan and inf are not finite.
NumberFault parse_decimal(std::string_view text, char separator, Decimal &number);

// The plain shape alone, read in one pass: an optional sign, digits with at
// most one separator among or after them, nothing else (no exponent, no
// blanks), at most 64 characters. False for any other text, which
// parse_decimal reads; where this reads a number, parse_decimal reads the same.
bool read_plain_decimal(std::string_view text, char separator, Decimal &number);

// The blanks (spaces and tabs) around text dropped. Inline, and tested by
// hand rather than with find_first_not_of: every amount of every row is trimmed.
inline std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t first = 0, end = text.size();
    while (first < end && blank(text[first]))
        first++;
    while (end > first && blank(text[end - 1]))
        end--;
    return text.substr(first, end - first);
}

// The shortest text that reads back as value ("0.1", "-6.700000000000003").
std::string shortest(double value);

// Amounts compared as the decimals the file writes. When every amount and the
// range fit in 15 digits, from the highest integer digit down to the most
// decimal places any of them needs, each is a whole number of units of
// 10^-places, which its double recovers exactly (the double is off by far less
// than half a unit), and differences are taken between those whole numbers.
// Otherwise amounts compare as doubles, as the registry compares them.
struct DecimalScale {
    int places = 0, digits = 0;

    void include(const Decimal &number);
    bool exact() const { return digits + places <= 15; }
    // The value as a whole number of units; only when exact().
    int64_t units(double value) const;
    // A number of units as the shortest decimal: -67 at one place is "-6.7".
    std::string text(int64_t units) const;
};
