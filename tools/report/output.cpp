#include "output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

// std::to_chars in the general format with a precision is defined as printf's
// %g in the C locale, at a tenth of printf's cost and with no locale to consult.
char *general_text(char *at, double value, int precision)
{
    return std::to_chars(at, at + number_room, value, std::chars_format::general, precision).ptr;
}

char *shortest_text(char *at, double value)
{
    return std::to_chars(at, at + number_room, value).ptr;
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
