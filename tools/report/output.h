// The reports' writer: text gathers in one large buffer and reaches the
// stream in large writes, when the buffer is full and when the caller flushes;
// numbers are written straight into the buffer, short decimals digit by digit
// and the rest with std::to_chars, byte for byte as printf and to_chars write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

// Room for any double that general_text (precision at most 17) or
// shortest_text writes: "-2.2250738585072014e-308" is 24 bytes.
constexpr size_t number_room = 32;

// Writes value at `at` as printf's %.<precision>g writes it in the C locale
// ("inf", "-inf", "nan" and "-nan" too), with no NUL; returns the end.
char *general_text(char *at, double value, int precision = 6);

// Writes the shortest text that reads back as value ("0.1",
// "-6.700000000000003"), with no NUL; returns the end.
char *shortest_text(char *at, double value);

// A signed number of units of 10^-places, as an exact comparison of decimals
// keeps a difference: -67 at one place is -6.7.
struct DecimalUnits {
    int64_t units;
    int places; // at most 15
};

// Writes the shortest decimal of a number of units ("-6.7", "3", "0.05"), as
// DecimalScale::text does, with no NUL; returns the end.
char *units_text(char *at, DecimalUnits number);

// Writes decimal in place of the '.' of a number's text in [first, last), for
// the locales that write a decimal comma.
void use_decimal(char *first, char *last, char decimal);

// How the writer writes a number: its decimal point and, in the general
// format, its precision.
struct NumberStyle {
    char decimal = '.';
    int precision = 6;
};

class Output {
  public:
    static constexpr size_t default_capacity = size_t{1} << 18;

    explicit Output(FILE *stream, size_t capacity = default_capacity);
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void text(std::string_view text)
    {
        if (text.size() <= static_cast<size_t>(end_ - next_)) {
            std::memcpy(next_, text.data(), text.size());
            next_ += text.size();
        } else {
            text_slowly(text);
        }
    }
    void text(const char *text) { this->text(std::string_view(text)); }
    void character(char c)
    {
        *room(1) = c;
        next_++;
    }
    // A number as general_text or shortest_text writes it, in the style given.
    void general(double value, NumberStyle style = {});
    void shortest(double value, NumberStyle style = {});
    void units(DecimalUnits number, NumberStyle style = {});

    // At least size bytes to write into (size at most the capacity); the
    // caller then calls wrote with the end of what it wrote.
    char *room(size_t size) { return static_cast<size_t>(end_ - next_) >= size ? next_ : spill(); }
    void wrote(char *end) { next_ = end; }

    // Hands everything written so far to the stream and flushes the stream;
    // false when any write so far has failed.
    bool flush();
    // The errno of the first write that failed, or 0.
    int error() const { return error_; }

  private:
    char *spill();
    void text_slowly(std::string_view text);
    void hand_over(const char *data, size_t size);

    FILE *stream_;
    std::unique_ptr<char[]> buffer_;
    char *next_, *end_;
    int error_ = 0;
};

// The writer of standard output, which every report and header goes through;
// whoever writes to standard output or standard error otherwise flushes it first.
Output &standard_output();
