#include "csv.h"

#include <cstring>

namespace csv {

namespace {

// The parse position: the next byte, the end of the data and the line number.
struct Cursor {
    char *next, *end;
    size_t line;

    bool at_end() const { return next == end; }
    // Whether a line end (LF or CRLF) is next.
    bool at_line_end() const
    {
        return !at_end() &&
               (*next == '\n' || (*next == '\r' && end - next >= 2 && next[1] == '\n'));
    }
    // Consumes a line end if one is next.
    bool take_line_end()
    {
        if (!at_line_end())
            return false;
        next += *next == '\n' ? 1 : 2;
        line++;
        return true;
    }
};

// A field is a C string, so a NUL byte cannot be part of one; a file full of
// them is most likely UTF-16, as some spreadsheets save "Unicode text".
Error nul_byte(size_t line)
{
    return Error{line, "a NUL byte in a field (is the file UTF-16? save it as UTF-8 CSV)"};
}

// Reads a quoted field whose opening quote is already consumed, unquoting it in
// place: the unquoted text never runs ahead of what was read.
bool read_quoted(Cursor &c, Field &field, size_t row_line, Error &error)
{
    char *out = c.next;
    field.text = out;
    for (;;) {
        if (c.at_end()) {
            error = Error{row_line, "a quoted field is not closed"};
            return false;
        }
        const char byte = *c.next++;
        if (byte == '\0') {
            error = nul_byte(c.line);
            return false;
        }
        if (byte == '"') {
            if (c.at_end() || *c.next != '"')
                break;
            c.next++; // a doubled quote stands for one
        } else if (byte == '\n') {
            c.line++;
        }
        *out++ = byte;
    }
    field.length = static_cast<size_t>(out - field.text);
    *out = '\0'; // at most where the closing quote was
    return true;
}

// Reads an unquoted field up to the delimiter, the line end or the end of data.
bool read_plain(Cursor &c, char delimiter, Field &field, Error &error)
{
    field.text = c.next;
    while (!c.at_end() && *c.next != delimiter && !c.at_line_end()) {
        if (*c.next == '\0') {
            error = nul_byte(c.line);
            return false;
        }
        c.next++;
    }
    field.length = static_cast<size_t>(c.next - field.text);
    return true;
}

// What ends a field: consumes the delimiter (true: another field follows), or
// the line end or the end of data (false). Anything else after a closing
// quote is an error.
bool field_ends(Cursor &c, char delimiter, bool &another, size_t row_line, Error &error)
{
    char *terminator = c.next;
    if (!c.at_end() && *c.next == delimiter) {
        c.next++;
        another = true;
    } else if (c.at_end() || c.take_line_end()) {
        another = false;
    } else {
        error = Error{row_line, "text follows the closing quote of a field"};
        return false;
    }
    // A plain field's text ends here; a quoted one was already terminated.
    if (terminator < c.end)
        *terminator = '\0';
    return true;
}

bool all_empty(const Field *fields, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (fields[i].length != 0)
            return false;
    return true;
}

} // namespace

bool parse(std::string &text, char delimiter, Table &table, Error &error)
{
    Cursor c{text.data(), text.data() + text.size(), 1};
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        c.next += 3;
    while (!c.at_end()) {
        if (c.take_line_end())
            continue; // an empty line
        const Row row{c.line, table.fields.size(), 0};
        bool another = true;
        while (another) {
            Field field{};
            if (!c.at_end() && *c.next == '"') {
                c.next++;
                if (!read_quoted(c, field, row.line, error))
                    return false;
            } else if (!read_plain(c, delimiter, field, error)) {
                return false;
            }
            if (!field_ends(c, delimiter, another, row.line, error))
                return false;
            table.fields.push_back(field);
        }
        const size_t count = table.fields.size() - row.first;
        if (all_empty(&table.fields[row.first], count))
            table.fields.resize(row.first);
        else
            table.rows.push_back(Row{row.line, row.first, count});
    }
    return true;
}

std::string quoted(const char *field, char delimiter)
{
    const char special[] = {delimiter, '"', '\n', '\r', '\0'};
    if (!std::strpbrk(field, special))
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
