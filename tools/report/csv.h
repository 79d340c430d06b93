// A reader of comma-separated values as spreadsheets and R write them
// (RFC 4180): fields in double quotes may hold the delimiter, doubled quotes
// and line breaks; lines end in LF or CRLF; the last line may lack its end; a
// UTF-8 byte-order mark at the start is skipped.
//
// The reader works in place: it unquotes every field inside the text it is
// given and ends each with a NUL, so a field is a C string that lives as long
// as the text does, and reading a million rows costs no allocation per field.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace csv {

struct Field {
    char *text; // NUL-terminated, inside the parsed text
    size_t length;
};

// One row: fields [first, first + count) of the table, from line `line` on.
struct Row {
    size_t line; // 1-based; a quoted line break makes a row span several lines
    size_t first, count;
};

struct Table {
    std::vector<Field> fields;
    std::vector<Row> rows;
};

// What went wrong and the line where the row that holds it starts.
struct Error {
    size_t line;
    std::string message;
};

// Parses text, which must end in a NUL that is not part of the data (a
// std::string's own terminator serves), into table, rewriting text in place.
// Empty lines and rows whose fields are all empty are skipped. Returns false
// after filling error when a quote is left open, text follows a closing quote
// or a field holds a NUL byte.
bool parse(std::string &text, char delimiter, Table &table, Error &error);

// The field as it must be written in a CSV file with that delimiter: quoted,
// with quotes doubled, when it holds the delimiter, a quote or a line break.
std::string quoted(const char *field, char delimiter);

} // namespace csv
