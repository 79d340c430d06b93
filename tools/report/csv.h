// A reader of comma-separated values as spreadsheets and R write them
// (RFC 4180): fields in double quotes may hold the delimiter, doubled quotes
// and line breaks; lines end in LF, CRLF or a lone CR (as old spreadsheet
// exports write them); the last line may lack its end; a UTF-8 byte-order
// mark at the start is skipped; empty lines are skipped.
//
// The reader works in place and one row at a time: it unquotes the fields it
// keeps inside the text it is given and ends each with a NUL, so a field is a
// C string that lives as long as the text does. It counts every field of a
// row but keeps only the first ones the caller asks for, so a wide export
// costs no memory for the columns nobody reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace csv {

struct Field {
    char *text; // NUL-terminated, inside the parsed text
    size_t length;
};

inline std::string_view view(const Field &field)
{
    return {field.text, field.length};
}

// One row, from line `line` on: how many fields it has and the first of them.
struct Row {
    size_t line;               // 1-based; a quoted line break makes a row span several lines
    size_t count;              // every field of the row
    std::vector<Field> fields; // the first min(count, keep) fields
};

// What went wrong and the line where the row that holds it starts.
struct Error {
    size_t line;
    std::string message;
    // A short word that stood where a number belongs, which may mark a missing
    // value: the caller may look for it elsewhere in the text, or "".
    std::string word{};
};

// The parse position in a text that must end in a NUL that is not part of the
// data (a std::string's own terminator serves); the text is rewritten in place.
struct Reader {
    char *next, *end;
    size_t line;
    char delimiter;
};

Reader reader(std::string &text, char delimiter);
// The same over size bytes at text, which text[size], a NUL, ends.
Reader reader(char *text, size_t size, char delimiter);

enum class Read { row, end, error };

// Reads the next row into row, keeping its first `keep` fields. Returns
// Read::end after the last row, and Read::error after filling error when a
// quote is left open, text follows a closing quote or a field holds a NUL
// byte; the reader must not be used after an error.
Read next_row(Reader &reader, size_t keep, Row &row, Error &error);

// A row of plain fields as peek_plain_rows finds it.
struct PlainRow {
    char *start;     // where the row starts
    Field fields[2]; // the chosen fields, unquoted, not NUL-terminated
};

// Reads up to `most` rows from r on while they are plain: exactly `count`
// fields, none holding a NUL byte, then a line end or the end of data. A
// plain field is unquoted (it does not start with a quote) or simply quoted:
// its closing quote is the next quote, no line end lies between the two, and
// the delimiter, a line end or the end of data follows it; its text is what
// next_row gives, from after the opening quote to the closing one. rows[k]
// gets row k's start and its fields wanted[0] and wanted[1]; row k starts on
// line r.line + k, and r moves past the rows read. Stops at the end, at an
// empty line and at any other row, which next_row then reads: the text is
// left as it is.
size_t peek_plain_rows(Reader &r, size_t count, const size_t (&wanted)[2], PlainRow *rows,
                       size_t most);

// How many bytes of [begin, end) are `byte`, a word at a time (sixteen bytes
// with SSE2): a file's line ends are counted to size its arrays before it is
// read.
size_t count_bytes(const char *begin, const char *end, char byte);

// The field as it must be written in a CSV file with that delimiter: quoted,
// with quotes doubled, when it holds the delimiter, a quote or a line break.
std::string quoted(const char *field, char delimiter);

// Whether quoted changes the field.
bool needs_quotes(const char *field, char delimiter);

} // namespace csv
