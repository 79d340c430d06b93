#include "csv.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) && defined(__x86_64__) && !defined(TESSARN_PORTABLE)
#include <emmintrin.h>
#endif

namespace csv {

namespace {

bool at_line_end(const Reader &r)
{
    return r.next != r.end && (*r.next == '\n' || *r.next == '\r');
}

// Consumes a line end (LF, CRLF or a lone CR) if one is next.
bool take_line_end(Reader &r)
{
    if (!at_line_end(r))
        return false;
    r.next += r.next[0] == '\r' && r.end - r.next >= 2 && r.next[1] == '\n' ? 2 : 1;
    r.line++;
    return true;
}

// A field is a C string, so a NUL byte cannot be part of one; a file full of
// them is most likely UTF-16, as some spreadsheets save "Unicode text".
Error nul_byte(size_t line)
{
    return Error{line, "a NUL byte in a field (is the file UTF-16? save it as UTF-8 CSV)"};
}

// Reads a quoted field whose opening quote is already consumed, unquoting it in
// place: the unquoted text never runs ahead of what was read.
bool read_quoted(Reader &r, Field &field, size_t row_line, Error &error)
{
    char *out = r.next;
    field.text = out;
    for (;;) {
        if (r.next == r.end) {
            error = Error{row_line, "a quoted field is not closed"};
            return false;
        }
        const char byte = *r.next++;
        if (byte == '\0') {
            error = nul_byte(row_line);
            return false;
        }
        if (byte == '"') {
            if (r.next == r.end || *r.next != '"')
                break;
            r.next++; // a doubled quote stands for one
        } else if (byte == '\n' || (byte == '\r' && (r.next == r.end || *r.next != '\n'))) {
            r.line++; // a line break inside the field: LF, or a CR not before an LF
        }
        *out++ = byte;
    }
    field.length = static_cast<size_t>(out - field.text);
    *out = '\0'; // at most where the closing quote was
    return true;
}

// Eight bytes from at, the first in the lowest bits on every platform.
uint64_t load_in_order(const char *at)
{
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// The high bit of each byte of word that is zero. A borrow can mark a byte
// above a zero one, never one below: the lowest mark is exact.
uint64_t zero_bytes(uint64_t word)
{
    constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    return (word - ones) & ~word & highs;
}

// Skips the bytes that cannot end a plain field, eight at a time while
// eight are left: every field of every row passes here.
void skip_plain_bytes(Reader &r)
{
    constexpr uint64_t ones = 0x0101010101010101u;
    const uint64_t delimiter = ones * static_cast<unsigned char>(r.delimiter);
    while (r.end - r.next >= 8) {
        const uint64_t word = load_in_order(r.next);
        const uint64_t ends = zero_bytes(word ^ delimiter) | zero_bytes(word ^ (ones * '\n')) |
                              zero_bytes(word ^ (ones * '\r')) | zero_bytes(word);
        if (ends) {
            r.next += std::countr_zero(ends) / 8;
            return;
        }
        r.next += 8;
    }
}

// Reads an unquoted field up to the delimiter, the line end or the end of data.
bool read_plain(Reader &r, Field &field, size_t row_line, Error &error)
{
    field.text = r.next;
    skip_plain_bytes(r);
    for (; r.next != r.end; r.next++) {
        const char byte = *r.next;
        if (byte == r.delimiter || byte == '\n' || byte == '\r')
            break;
        if (byte == '\0') {
            error = nul_byte(row_line);
            return false;
        }
    }
    field.length = static_cast<size_t>(r.next - field.text);
    return true;
}

#if defined(__SSE2__) && defined(__x86_64__) && !defined(TESSARN_PORTABLE)

// Sixteen bytes compared at once with SSE2, which every x86-64 processor has:
// a short row's fields and line end lie in one or two loads.
constexpr ptrdiff_t span = 16;
constexpr int bits_per_byte = 1;
constexpr bool exact_marks = true; // every mark ends a field; else next_end tests each

struct Patterns {
    __m128i delimiter, lf, cr;
};

Patterns patterns(char delimiter)
{
    return {_mm_set1_epi8(delimiter), _mm_set1_epi8('\n'), _mm_set1_epi8('\r')};
}

// A bit for each of the span bytes from at that ends a plain field: the
// delimiter, a line end or a NUL byte; those from end on read as NUL bytes.
uint64_t end_marks(const char *at, const char *end, const Patterns &p)
{
    __m128i bytes;
    if (end - at >= span) {
        bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    } else {
        char padded[span] = {};
        std::memcpy(padded, at, static_cast<size_t>(end - at));
        bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(padded));
    }
    const __m128i ends = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, p.delimiter), _mm_cmpeq_epi8(bytes, p.lf)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, p.cr), _mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    return static_cast<uint32_t>(_mm_movemask_epi8(ends));
}

// How many bytes are `byte` in whole spans from begin on, which it moves past
// them: a match is a 1 in its byte, and psadbw adds each half's up.
size_t count_in_spans(const char *&begin, const char *end, char byte)
{
    const __m128i pattern = _mm_set1_epi8(byte), one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
    __m128i sums = zero; // two 64-bit counts
    for (; end - begin >= span; begin += span) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(begin));
        sums += _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(bytes, pattern), one), zero);
    }
    return static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

#else

constexpr ptrdiff_t span = 8;
constexpr int bits_per_byte = 8;
constexpr bool exact_marks = false;

struct Patterns {
    uint64_t delimiter; // in every byte
};

Patterns patterns(char delimiter)
{
    return {0x0101010101010101u * static_cast<unsigned char>(delimiter)};
}

// The high bit of each of the span bytes from at that may end a plain
// field: the delimiter, and every byte below 0x0E (NUL, LF, CR and other
// control bytes, which next_end passes over); those from end on read as NUL
// bytes. Two tests instead of four, as control bytes are rare in names. No
// carry crosses a byte, so every mark in the word is right, not just the
// lowest: (byte & 0x7F) + 0x72 reaches the high bit when byte & 0x7F >= 0x0E.
uint64_t end_marks(const char *at, const char *end, const Patterns &p)
{
    constexpr uint64_t lows = 0x7F7F7F7F7F7F7F7Fu, ones = 0x0101010101010101u;
    uint64_t word = 0;
    if (end - at >= span) {
        word = load_in_order(at);
    } else {
        char padded[span] = {};
        std::memcpy(padded, at, static_cast<size_t>(end - at));
        word = load_in_order(padded);
    }
    const uint64_t same = word ^ p.delimiter;
    const uint64_t not_delimiter = ((same & lows) + lows) | same;
    const uint64_t not_low = ((word & lows) + ones * (0x80 - 0x0E)) | word;
    return ~(not_delimiter & not_low) & ~lows;
}

// How many bytes are `byte` in whole spans from begin on, which it moves past
// them.
size_t count_in_spans(const char *&begin, const char *end, char byte)
{
    constexpr uint64_t lows = 0x7F7F7F7F7F7F7F7Fu, ones = 0x0101010101010101u;
    const uint64_t pattern = ones * static_cast<unsigned char>(byte);
    size_t count = 0;
    for (; end - begin >= span; begin += span) {
        const uint64_t word = load_in_order(begin) ^ pattern;
        // The high bit of each zero byte alone (no carry crosses a byte),
        // moved to the byte's low bit; the multiplication adds the bytes up
        // in the top one (a popcount would be a call on plain x86-64).
        const uint64_t zeros = ~(((word & lows) + lows) | word | lows) >> 7;
        count += static_cast<size_t>((zeros * ones) >> 56);
    }
    return count;
}

#endif

// The bytes that end plain fields, found a span at a time from a row's
// start: each byte is looked at once, however many fields or rows a span holds.
struct Marks {
    const char *end;
    char delimiter;
    Patterns patterns;
    char *at;      // the span the marks are of
    uint64_t bits; // its marks not yet taken
};

Marks marks_from(char *at, const char *end, char delimiter)
{
    const Patterns p = patterns(delimiter);
    return Marks{end, delimiter, p, at, end_marks(at, end, p)};
}

// The next byte that ends a field or the row: the delimiter, a line end, a
// NUL byte, or end itself (which the NULs read from there on mark).
char *next_end(Marks &m)
{
    for (;;) {
        while (m.bits == 0) {
            m.at += span; // at most to end: the span before held no mark, so no byte past it
            m.bits = end_marks(m.at, m.end, m.patterns);
        }
        char *const mark = m.at + std::countr_zero(m.bits) / bits_per_byte;
        m.bits &= m.bits - 1;
        if (exact_marks || mark == m.end || *mark == m.delimiter || *mark == '\n' ||
            *mark == '\r' || *mark == '\0')
            return mark;
    }
}

// The closing quote of the field whose opening quote is at open: the next
// quote, if no line end or NUL byte lies before it; else nullptr. The marks'
// own scan finds it, with the quote as the delimiter. Out of line: inlined,
// it costs the loop over unquoted fields registers and instructions.
[[gnu::noinline]] char *closing_quote(char *open, const char *end)
{
    Marks quote_marks = marks_from(open + 1, end, '"');
    char *const closing = next_end(quote_marks);
    return closing != end && *closing == '"' ? closing : nullptr;
}

// Reads the field whose opening quote is at open, where marks stand, if it is
// simply quoted: the closing quote is followed by the next mark (stop).
bool quoted_field(Marks &marks, char *open, Field &field, char *&stop)
{
    char *const closing = closing_quote(open, marks.end);
    if (!closing)
        return false;
    do // past the delimiters inside the quotes, and the LF of a CRLF before
        stop = next_end(marks);
    while (stop <= closing);
    field = Field{open + 1, static_cast<size_t>(closing - open - 1)};
    return stop == closing + 1; // else text follows the closing quote
}

// Reads the plain row at r, where marks stand: see peek_plain_rows. False,
// with r where it was, for any other row.
bool plain_row(Reader &r, Marks &marks, size_t count, const size_t (&wanted)[2], PlainRow &row)
{
    char *start = r.next, *stop = nullptr;
    row.start = start;
    for (size_t k = 0;; k++) {
        Field field{start, 0};
        if (start != r.end && *start == '"') {
            if (!quoted_field(marks, start, field, stop))
                return false;
        } else {
            do
                stop = next_end(marks);
            while (stop < start); // the LF of the CRLF that ended the row before
            field.length = static_cast<size_t>(stop - start);
        }
        for (size_t w = 0; w < 2; w++)
            if (k == wanted[w])
                row.fields[w] = field;
        const bool another = stop != r.end && *stop == r.delimiter;
        if (another != (k + 1 < count))
            return false; // too many or too few fields, or a NUL byte
        if (!another)
            break;
        start = stop + 1;
    }
    r.next = stop;
    if (stop == r.end || take_line_end(r))
        return true;
    r.next = row.start; // a NUL byte after the last field
    return false;
}

// What ends a field: consumes the delimiter (true: another field follows), or
// the line end or the end of data (false). Anything else after a closing
// quote is an error.
bool field_ends(Reader &r, bool &another, size_t row_line, Error &error)
{
    char *terminator = r.next;
    if (r.next != r.end && *r.next == r.delimiter) {
        r.next++;
        another = true;
    } else if (r.next == r.end || take_line_end(r)) {
        another = false;
    } else {
        error = Error{row_line, "text follows the closing quote of a field"};
        return false;
    }
    // A plain field's text ends here; a quoted one was already terminated.
    if (terminator < r.end)
        *terminator = '\0';
    return true;
}

} // namespace

Reader reader(char *text, size_t size, char delimiter)
{
    Reader r{text, text + size, 1, delimiter};
    if (std::string_view(text, size).starts_with("\xEF\xBB\xBF"))
        r.next += 3;
    return r;
}

Reader reader(std::string &text, char delimiter)
{
    return reader(text.data(), text.size(), delimiter);
}

Read next_row(Reader &r, size_t keep, Row &row, Error &error)
{
    while (at_line_end(r)) // an empty line holds no row
        take_line_end(r);
    if (r.next == r.end)
        return Read::end;
    row.line = r.line;
    row.count = 0;
    row.fields.clear();
    for (bool another = true; another; row.count++) {
        Field field{};
        const bool read = r.next != r.end && *r.next == '"'
                              ? (r.next++, read_quoted(r, field, row.line, error))
                              : read_plain(r, field, row.line, error);
        if (!read || !field_ends(r, another, row.line, error))
            return Read::error;
        if (row.count < keep)
            row.fields.push_back(field);
    }
    return Read::row;
}

size_t peek_plain_rows(Reader &r, size_t count, const size_t (&wanted)[2], PlainRow *rows,
                       size_t most)
{
    Marks marks = marks_from(r.next, r.end, r.delimiter);
    size_t read = 0;
    while (read < most && r.next != r.end && !at_line_end(r) &&
           plain_row(r, marks, count, wanted, rows[read]))
        read++;
    return read;
}

size_t count_bytes(const char *begin, const char *end, char byte)
{
    size_t count = count_in_spans(begin, end, byte);
    for (; begin != end; begin++)
        count += *begin == byte;
    return count;
}

bool needs_quotes(const char *field, char delimiter)
{
    const char special[] = {delimiter, '"', '\n', '\r', '\0'};
    return std::strpbrk(field, special) != nullptr;
}

std::string quoted(const char *field, char delimiter)
{
    if (!needs_quotes(field, delimiter))
        return field;
    std::string out = "\"";
    for (const char *p = field; *p; p++) {
        if (*p == '"')
            out += '"';
        out += *p;
    }
    out += '"';
    return out;
}

} // namespace csv
