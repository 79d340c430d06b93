#include "station_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <tuple>

// Whether a column argument is a 1-based column number rather than a header text.
static bool is_column_number(std::string_view column)
{
    return !column.empty() && column.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string column_fault(const std::string &column, bool header)
{
    const bool zero =
        is_column_number(column) && column.find_first_not_of('0') == std::string::npos;
    const bool negative = column.size() > 1 && column[0] == '-' &&
                          is_column_number(std::string_view(column).substr(1));
    if (zero || negative || column.empty())
        return "a column is a header's text or a number from 1, not '" + escaped(column) + "'";
    if (!is_column_number(column) && !header)
        return "a column named '" + escaped(column) + "' needs a header (drop --no-header)";
    return "";
}

std::string escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        } else
            out += c;
    }
    return out;
}

namespace {

std::string quote(std::string_view text)
{
    std::string out(1, '"');
    out.append(escaped(text.substr(0, 40))).append(text.size() > 40 ? "...\"" : "\"");
    return out;
}

std::string fields(size_t count)
{
    return std::to_string(count) + (count == 1 ? " field" : " fields");
}

// "';': pass --delimiter ';'", the advice of the hints below for a row that
// another delimiter than the one in use seems to split.
std::string delimiter_advice(char other)
{
    const std::string shown = other == '\t' ? "\\t" : std::string(1, other);
    const std::string option = other == '\t' ? "tab" : other == ';' ? "';'" : ",";
    return "'" + shown + "': pass --delimiter " + option;
}

// What the loader knows of the first row: the header, or the first station.
struct FirstRow {
    const csv::Row &row;
    bool is_header;
    char delimiter;

    const char *what() const { return is_header ? "the header" : "the first row"; }

    // A header of one field that holds another delimiter was split by the wrong one.
    std::string delimiter_hint() const
    {
        if (row.count != 1)
            return "";
        const std::string_view field = csv::view(row.fields[0]);
        for (const char other : {';', '\t', ','})
            if (other != delimiter && field.find(other) != std::string_view::npos)
                return " (its one field holds " + delimiter_advice(other) + ")";
        return "";
    }
};

// A first row of quoted fields joined by another delimiter ("city";"inches",
// as R's write.csv2 writes) fails where the first closing quote is followed by
// that delimiter, at which the reader stopped.
std::string quoted_delimiter_hint(const csv::Reader &reader, char delimiter)
{
    if (reader.next == reader.end || *reader.next == delimiter ||
        (*reader.next != ';' && *reader.next != '\t' && *reader.next != ','))
        return "";
    return " (a quoted field followed by " + delimiter_advice(*reader.next) + ")";
}

// The header's columns for a message: the first twenty, then how many more,
// so a header of millions of columns makes a line, not megabytes.
std::string column_list(const FirstRow &first)
{
    constexpr size_t most = 20;
    std::string list;
    for (size_t i = 0; i < first.row.count && i < most; i++)
        list += (i ? ", " : "") + quote(csv::view(first.row.fields[i]));
    if (first.row.count > most)
        list += " and " + std::to_string(first.row.count - most) + " more";
    return list;
}

enum class Match { none, one, several };

// The 0-based index of the header's field whose text is exactly column; two
// such fields are an error naming both, as either could be meant.
Match find_exact_column(const std::string &column, const FirstRow &first, size_t &index,
                        csv::Error &error)
{
    size_t found = 0;
    for (size_t i = 0; i < first.row.count; i++) {
        if (csv::view(first.row.fields[i]) != column)
            continue;
        if (found++ == 0) {
            index = i;
            continue;
        }
        error =
            csv::Error{first.row.line, "the header has two columns " + quote(column) + ": column " +
                                           std::to_string(index + 1) + " and column " +
                                           std::to_string(i + 1) + "; give one's number"};
        return Match::several;
    }
    return found == 1 ? Match::one : Match::none;
}

// The 0-based index of the header's field whose text is column after trimming
// blanks, when that leaves one match; two or more are listed as an error.
bool find_trimmed_column(const std::string &column, const FirstRow &first, size_t &index,
                         csv::Error &error)
{
    std::string matches;
    size_t count = 0;
    for (size_t i = 0; i < first.row.count; i++)
        if (trimmed(csv::view(first.row.fields[i])) == trimmed(column)) {
            index = i;
            matches += (count++ ? ", " : "") + quote(csv::view(first.row.fields[i])) + " (column " +
                       std::to_string(i + 1) + ")";
        }
    if (count == 1)
        return true;
    if (count > 1)
        error =
            csv::Error{first.row.line, "the header has " + std::to_string(count) + " columns " +
                                           quote(column) + " once blanks are trimmed: " + matches +
                                           "; give one's exact text or its number"};
    else
        error = csv::Error{first.row.line, "the header has no column " + quote(column) +
                                               "; its columns are " + column_list(first) +
                                               first.delimiter_hint()};
    return false;
}

// The 0-based index of a column: by the header's exact text (only when the
// user gave the column), by number, or by the header's text with blanks trimmed.
bool find_column(const std::string &column, bool given, const FirstRow &first, size_t &index,
                 csv::Error &error)
{
    if (std::string fault = column_fault(column, first.is_header); !fault.empty()) {
        error = csv::Error{0, std::move(fault)};
        return false;
    }
    if (first.is_header && given)
        if (const Match match = find_exact_column(column, first, index, error);
            match != Match::none)
            return match == Match::one;
    if (first.is_header && !is_column_number(column))
        return find_trimmed_column(column, first, index, error);
    size_t number = 0;
    const char *end = column.data() + column.size();
    const std::from_chars_result read = std::from_chars(column.data(), end, number);
    if (read.ec != std::errc() || read.ptr != end || number > first.row.count) {
        error = csv::Error{first.row.line, std::string(first.what()) + " has " +
                                               fields(first.row.count) + ", no column " + column +
                                               first.delimiter_hint()};
        return false;
    }
    index = number - 1;
    return true;
}

// A span of amount columns, "2-366" or "2-" (up to the last): its first and
// last 0-based columns; false when column is no span.
struct Span {
    size_t from, to;
};

bool find_span(const std::string &column, const FirstRow &first, Span &span, csv::Error &error)
{
    const size_t dash = column.find('-');
    if (dash == 0 || dash == std::string::npos || !is_column_number(column.substr(0, dash)) ||
        (dash + 1 < column.size() && !is_column_number(column.substr(dash + 1))))
        return false;
    const std::string start = column.substr(0, dash), end = column.substr(dash + 1);
    size_t low = 0, high = first.row.count;
    (void)std::from_chars(start.data(), start.data() + start.size(), low);
    if (!end.empty())
        (void)std::from_chars(end.data(), end.data() + end.size(), high);
    if (low == 0 || low > high || high > first.row.count) {
        error = csv::Error{first.row.line, "the span of amount columns " + quote(column) +
                                               " must lie within columns 1 to " +
                                               std::to_string(first.row.count) +
                                               ", its first column before its last"};
        return true;
    }
    span = Span{low - 1, high - 1};
    return true;
}

// The amount columns of a wide file, in the order given, spans spread out;
// none for one amount column given once.
bool find_amount_columns(const LoadOptions &options, const FirstRow &first, Layout &layout,
                         csv::Error &error)
{
    const bool one = options.amount_columns.size() == 1;
    std::vector<std::string> sources; // the -a that chose each column
    for (const std::string &column : options.amount_columns) {
        Span span{0, 0};
        const Match exact =
            first.is_header ? find_exact_column(column, first, span.from, error) : Match::none;
        if (exact == Match::several)
            return false;
        if (exact == Match::one) {
            if (one)
                return true; // one amount column: the file is long, or a single day
            span.to = span.from;
        } else if (!find_span(column, first, span, error)) {
            if (one)
                return true;
            if (!find_column(column, true, first, span.from, error))
                return false;
            span.to = span.from;
        }
        if (!error.message.empty())
            return false;
        for (size_t k = span.from; k <= span.to; k++) {
            const auto given = std::find(layout.amounts.begin(), layout.amounts.end(), k);
            if (given != layout.amounts.end()) {
                error = csv::Error{0, "-a " + escaped(sources[given - layout.amounts.begin()]) +
                                          " and -a " + escaped(column) + " both choose column " +
                                          std::to_string(k + 1)};
                return false;
            }
            layout.amounts.push_back(k);
            sources.push_back(column);
        }
    }
    if (!layout.amounts.empty())
        layout.amount = layout.amounts.front();
    return true;
}

// A column as messages and output titles name it: its header's text, or its number.
std::string column_title(const FirstRow &first, size_t index)
{
    if (first.is_header)
        return std::string(csv::view(first.row.fields[index]));
    return "column " + std::to_string(index + 1);
}

// One role a column is chosen for, as the command line says it.
struct Role {
    std::string option; // "-n name", "the default name column (-n)"
    size_t column;
};

// The roles of the chosen columns, for the check that no column has two.
std::vector<Role> roles_of(const LoadOptions &options, const Layout &layout)
{
    std::vector<Role> roles;
    roles.push_back(Role{options.name_column_given ? "-n " + options.name_column
                                                   : std::string("the name column (-n, default 1)"),
                         layout.name});
    if (layout.amounts.empty())
        roles.push_back(Role{options.amount_column_given
                                 ? "-a " + options.amount_column
                                 : std::string("the amount column (-a, default 2)"),
                             layout.amount});
    else
        std::transform(layout.amounts.begin(), layout.amounts.end(), std::back_inserter(roles),
                       [](size_t column) {
                           return Role{"-a (column " + std::to_string(column + 1) + ")", column};
                       });
    for (size_t k = 0; k < layout.groups.size(); k++)
        roles.push_back(Role{"--by " + options.group_columns[k], layout.groups[k]});
    for (size_t k = 0; k < layout.kept.size(); k++)
        roles.push_back(Role{"--keep " + options.kept_columns[k], layout.kept[k]});
    return roles;
}

// A column chosen for two roles (or twice for one) is an error naming both:
// the output already holds a name, amount or group column's value.
bool check_roles(const LoadOptions &options, const Layout &layout, const FirstRow &first,
                 csv::Error &error)
{
    const std::vector<Role> roles = roles_of(options, layout);
    for (size_t i = 0; i < roles.size(); i++)
        for (size_t j = i + 1; j < roles.size(); j++)
            if (roles[i].column == roles[j].column) {
                error = csv::Error{0, escaped(roles[i].option) + " and " +
                                          escaped(roles[j].option) + " choose the same column, " +
                                          std::to_string(roles[i].column + 1) + " (" +
                                          quote(column_title(first, roles[i].column)) +
                                          "): give each role a column of its own"};
                return false;
            }
    return true;
}

// The --by and --keep columns, with the titles of every extra column; false after
// filling error when one is missing or a column has two roles.
bool find_extra_columns(StationFile &file, const LoadOptions &options, const FirstRow &first,
                        Layout &layout, csv::Error &error)
{
    for (auto [columns, indexes, titles] :
         {std::tuple{&options.group_columns, &layout.groups, &file.group_titles},
          std::tuple{&options.kept_columns, &layout.kept, &file.kept_titles}})
        for (const std::string &column : *columns) {
            size_t index = 0;
            if (!find_column(column, true, first, index, error))
                return false;
            indexes->push_back(index);
            titles->push_back(column_title(first, index));
        }
    for (const size_t column : layout.amounts)
        file.wide_titles.push_back(first.is_header
                                       ? std::string(csv::view(first.row.fields[column]))
                                       : std::to_string(column + 1));
    file.wide.scales.assign(layout.amounts.size(), DecimalScale{});
    if (!layout.amounts.empty() && !layout.groups.empty()) {
        error = csv::Error{0, "--by and several amount columns do not go together: each amount "
                              "column of a wide file is a group already"};
        return false;
    }
    return check_roles(options, layout, first, error);
}

// A hint for an amount that is not a number, true for it, or "".
std::string separator_hint(std::string_view bare, const LoadOptions &options)
{
    const bool comma = bare.find(',') != std::string_view::npos;
    const bool point = bare.find('.') != std::string_view::npos;
    if (comma && point)
        return std::string(" (thousands separators are not read; the decimal separator is '") +
               options.decimal + "')";
    const char other = options.decimal == '.' ? ',' : '.';
    Decimal number{};
    std::string swapped(bare);
    std::replace(swapped.begin(), swapped.end(), other, options.decimal);
    if ((!comma && !point) || parse_decimal(swapped, options.decimal, number) != NumberFault::none)
        return "";
    if (options.decimal == ',')
        return " (the decimal separator is ',', as --decimal says)";
    if (options.delimiter == ',')
        return " (the decimal separator is '.')";
    return " (a decimal comma? pass --decimal ,)";
}

enum class Fault { none, missing, unusable };

// Why an amount field is unusable, or Fault::none when it holds a finite number.
Fault amount_fault(std::string_view text, const LoadOptions &options, Decimal &amount,
                   std::string &message)
{
    const std::string_view bare = trimmed(text);
    if (bare.empty()) {
        message = "the amount is empty";
        return Fault::missing;
    }
    if (std::find(options.missing.begin(), options.missing.end(), bare) != options.missing.end()) {
        message = "the amount is " + escaped(bare) + " (missing)";
        return Fault::missing;
    }
    switch (parse_decimal(bare, options.decimal, amount)) {
    case NumberFault::none:
        return Fault::none;
    case NumberFault::not_finite:
        message = "the amount " + quote(text) + " is not a finite number";
        break;
    case NumberFault::out_of_range:
        message = "the amount " + quote(text) + " is out of range";
        break;
    default:
        message = "the amount " + quote(text) + " is not a number" + separator_hint(bare, options);
    }
    return Fault::unusable;
}

// The rows a text holds at most, to size the arrays once.
size_t rows_at_most(std::string_view text)
{
    const char *const begin = text.data(), *const end = begin + text.size();
    const size_t lf = csv::count_bytes(begin, end, '\n');
    return lf > 0 ? lf + 1 : csv::count_bytes(begin, end, '\r') + 1;
}

// Whether a row with more fields than it should have can be explained by
// unquoted decimal commas: its amount's field ends in a digit, the next one
// starts with one, and the two joined by a comma read as a number; and it has
// no more extra fields than columns besides the name's, each of which one
// decimal comma splits in two at most.
bool split_by_decimal_comma(const csv::Row &row, const Layout &layout, const LoadOptions &options)
{
    if (row.count <= layout.count || row.count - layout.count > layout.count - 1 ||
        options.delimiter != ',' || row.fields.size() <= layout.amount + 1)
        return false;
    const std::string_view whole = csv::view(row.fields[layout.amount]),
                           decimals = csv::view(row.fields[layout.amount + 1]);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    Decimal number{};
    return !whole.empty() && digit(whole.back()) && !decimals.empty() && digit(decimals.front()) &&
           parse_decimal(std::string(whole) + ',' + std::string(decimals), ',', number) ==
               NumberFault::none;
}

// Adds a station whose row both readings have found usable. Inlined: as a
// call it cost the one-pass reading a quarter more instructions a row.
[[gnu::always_inline]] inline void add_station(StationFile &file, const char *name,
                                               const Decimal &amount, size_t line)
{
    file.names.push_back(name);
    file.amounts.push_back(amount.value);
    file.lines.push_back(line);
    file.scale.include(amount);
}

// The group of a station row: its --by fields joined, each ended by a NUL
// (no field holds one), found or numbered anew in the order of first rows.
void add_group(StationFile &file, std::span<const std::string_view> texts, const Decimal &amount)
{
    RowGroups &groups = file.groups;
    std::string &key = groups.key;
    size_t at = 0;
    bool same = !groups.keys.empty();
    for (const std::string_view text : texts) {
        same = same && key.size() > at + text.size() && key.compare(at, text.size(), text) == 0 &&
               key[at + text.size()] == '\0';
        at += text.size() + 1;
    }
    same = same && key.size() == at; // rows of one group mostly come together: no lookup
    if (!same) {
        key.clear();
        for (const std::string_view text : texts)
            key.append(text).push_back('\0');
        groups.last = group_of_key(groups, key);
    }
    groups.of_row.push_back(groups.last);
    groups.scales[groups.last].include(amount);
}

void add_kept(StationFile &file, std::span<const std::string_view> texts)
{
    for (const std::string_view text : texts) {
        file.kept.starts.push_back(file.kept.text.size());
        file.kept.text.append(text).push_back('\0');
    }
}

// The --by and --keep texts of a row, their memory kept from row to row.
struct ExtraTexts {
    std::vector<std::string_view> groups, kept;
};

void add_extras(StationFile &file, ExtraTexts &texts, const Decimal &amount)
{
    if (!texts.groups.empty())
        add_group(file, texts.groups, amount);
    add_kept(file, texts.kept);
}

void add_row_extras(StationFile &file, const csv::Row &row, const Layout &layout,
                    const Decimal &amount)
{
    ExtraTexts texts;
    for (const size_t column : layout.groups)
        texts.groups.push_back(csv::view(row.fields[column]));
    for (const size_t column : layout.kept)
        texts.kept.push_back(csv::view(row.fields[column]));
    add_extras(file, texts, amount);
}

// The text of field `index` of a plain row from `start` on (see
// csv::peek_plain_rows), as next_row gives it: a simply quoted field
// without its quotes. Read before the row's name is ended by a NUL, which
// takes the place of the delimiter after it.
struct PlainText {
    const char *start, *end; // the row's start and the end of the text
    char delimiter;
};

std::string_view plain_field(const PlainText &row, size_t index)
{
    const char *start = row.start, *const end = row.end;
    const char delimiter = row.delimiter;
    for (size_t k = 0;; k++) {
        const char *from = start, *stop = nullptr;
        if (start != end && *start == '"') {
            from = start + 1;
            stop =
                static_cast<const char *>(std::memchr(from, '"', static_cast<size_t>(end - from)));
            start = stop + 1; // a plain quoted field closes before the row's end
        } else {
            stop = start;
            while (stop != end && *stop != delimiter && *stop != '\n' && *stop != '\r')
                stop++;
            start = stop;
        }
        if (k == index)
            return {from, static_cast<size_t>(stop - from)};
        start++; // past the delimiter: the row has more fields than index
    }
}

void read_plain_extras(ExtraTexts &texts, const Layout &layout, const PlainText &row)
{
    for (size_t k = 0; k < layout.groups.size(); k++)
        texts.groups[k] = plain_field(row, layout.groups[k]);
    for (size_t k = 0; k < layout.kept.size(); k++)
        texts.kept[k] = plain_field(row, layout.kept[k]);
}

// Reads every amount cell of a wide row into file.wide; a cell that is no
// amount is skipped (NaN) with skip_invalid, else the row's fault, naming
// its column.
Fault add_wide_amounts(const csv::Row &row, const Layout &layout, const LoadOptions &options,
                       StationFile &file, std::string &message)
{
    const size_t before = file.wide.cells.size();
    for (size_t k = 0; k < layout.amounts.size(); k++) {
        const size_t column = layout.amounts[k];
        Decimal value{};
        std::string why;
        const Fault fault = amount_fault(csv::view(row.fields[column]), options, value, why);
        if (fault == Fault::none) {
            file.wide.cells.push_back(value.value);
            file.wide.scales[k].include(value);
            continue;
        }
        if (!options.skip_invalid) {
            file.wide.cells.resize(before);
            message = why + " in column " + std::to_string(column + 1) + " (" +
                      quote(file.wide_titles[k]) + ")";
            return fault;
        }
        file.wide.cells.push_back(std::numeric_limits<double>::quiet_NaN());
        file.wide.skipped++;
        file.wide.skipped_missing += fault == Fault::missing;
    }
    return Fault::none;
}

// Adds a station row that holds more than a name and an amount.
Fault add_row_with_extras(const csv::Row &row, const Layout &layout, const LoadOptions &options,
                          StationFile &file, std::string &message)
{
    const csv::Field &name = row.fields[layout.name];
    Decimal value{};
    if (layout.amounts.empty()) {
        if (const Fault fault =
                amount_fault(csv::view(row.fields[layout.amount]), options, value, message);
            fault != Fault::none)
            return fault;
    } else if (const Fault fault = add_wide_amounts(row, layout, options, file, message);
               fault != Fault::none) {
        return fault;
    }
    add_station(file, name.text, value, row.line);
    add_row_extras(file, row, layout, value);
    return Fault::none;
}

// Checks one station row and adds it to file, or says why it is no station.
Fault add_row(const csv::Row &row, const Layout &layout, const LoadOptions &options,
              StationFile &file, std::string &message)
{
    if (row.count != layout.count) {
        message = "the row has " + fields(row.count) + ", " +
                  (layout.header ? "the header " : "the first row ") +
                  std::to_string(layout.count) +
                  (split_by_decimal_comma(row, layout, options)
                       ? " (an unquoted decimal comma? see --decimal)"
                       : "");
        return Fault::unusable;
    }
    const csv::Field &name = row.fields[layout.name], &amount = row.fields[layout.amount];
    if (name.length == 0) {
        message = "the name is empty";
        return Fault::unusable;
    }
    if (layout.extras())
        return add_row_with_extras(row, layout, options, file, message);
    Decimal value{};
    if (const Fault fault = amount_fault(csv::view(amount), options, value, message);
        fault != Fault::none)
        return fault;
    add_station(file, name.text, value, row.line);
    return Fault::none;
}

// The amount column's name for a plot's axis: the header's text where it
// says something, else which column it is.
void set_amount_title(StationFile &file, const csv::Row &first, const Layout &layout)
{
    if (layout.header)
        file.amount_title = trimmed(csv::view(first.fields[layout.amount]));
    if (file.amount_title.empty())
        file.amount_title = "amount (column " + std::to_string(layout.amount + 1) + ")";
}

// The first header column, besides the name's and the amount's, named like
// a date's: the column a long file of several days wants --by.
void set_date_title(StationFile &file, const csv::Row &header, const Layout &layout)
{
    for (size_t i = 0; i < header.fields.size(); i++) {
        std::string text(trimmed(csv::view(header.fields[i])));
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        static constexpr std::string_view words[] = {"date",  "day",  "time",  "year",
                                                     "month", "week", "period"};
        const bool dated =
            std::any_of(std::begin(words), std::end(words), [&](std::string_view word) {
                return lower.find(word) != std::string::npos;
            });
        if (dated && i != layout.name && i != layout.amount) {
            file.date_title = std::move(text);
            return;
        }
    }
}

// text when it is a short word of no digit (T, M, tr, n/a, -): what
// networks write for a trace or a missing amount; else "".
std::string_view short_word(std::string_view text)
{
    const bool word =
        !text.empty() && text.size() <= 4 && std::all_of(text.begin(), text.end(), [](char c) {
            return c > ' ' && c < 0x7F && (c < '0' || c > '9') && c != '"';
        });
    return word ? text : "";
}

// Adds one row to file, or counts it as skipped; false after filling error
// when the row is no station and rows are not skipped.
bool take_row(const csv::Row &row, const Layout &layout, const LoadOptions &options,
              StationFile &file, csv::Error &error)
{
    std::string message;
    const Fault fault = add_row(row, layout, options, file, message);
    if (fault == Fault::none)
        return true;
    if (!options.skip_invalid) {
        error =
            csv::Error{row.line, message,
                       fault == Fault::unusable && row.count == layout.count
                           ? std::string(short_word(trimmed(csv::view(row.fields[layout.amount]))))
                           : ""};
        return false;
    }
    file.skipped_lines.push_back(row.line);
    file.skipped_missing += fault == Fault::missing;
    const std::string_view name = row.count > layout.name ? csv::view(row.fields[layout.name]) : "";
    file.skipped_rows.emplace_back(name, std::move(message));
    return true;
}

// Whether a plain row holds a station: a name, and an amount of the short
// shape, read into value, that is no missing text.
bool plain_station(const csv::PlainRow &row, const LoadOptions &options, bool numbers_missing,
                   Decimal &value)
{
    const std::string_view amount = csv::view(row.fields[1]);
    return row.fields[0].length > 0 && read_plain_decimal(amount, options.decimal, value) &&
           !(numbers_missing && std::find(options.missing.begin(), options.missing.end(), amount) !=
                                    options.missing.end());
}

} // namespace

namespace {

// FNV-1a: a key is a few short texts, a date or a region.
uint64_t key_hash(std::string_view key)
{
    return std::accumulate(key.begin(), key.end(), uint64_t{0xCBF29CE484222325},
                           [](uint64_t hash, char c) {
                               return (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3;
                           });
}

void place_key(RowGroups &groups, uint32_t group)
{
    const size_t mask = groups.slots.size() - 1;
    size_t slot = key_hash(groups.keys[group]) & mask;
    while (groups.slots[slot] != 0)
        slot = (slot + 1) & mask;
    groups.slots[slot] = group + 1;
}

// Doubles the slots and places every key again.
void grow_slots(RowGroups &groups)
{
    groups.slots.assign(std::max<size_t>(64, 2 * groups.slots.size()), 0);
    for (uint32_t group = 0; group < groups.keys.size(); group++)
        place_key(groups, group);
}

} // namespace

uint32_t group_of_key(RowGroups &groups, std::string_view key)
{
    if (2 * (groups.keys.size() + 1) > groups.slots.size())
        grow_slots(groups);
    const size_t mask = groups.slots.size() - 1;
    for (size_t slot = key_hash(key) & mask;; slot = (slot + 1) & mask) {
        const uint32_t found = groups.slots[slot];
        if (found == 0)
            break;
        if (groups.keys[found - 1] == key)
            return found - 1;
    }
    if (groups.keys.size() == UINT32_MAX)
        throw std::length_error("too many groups");
    const auto group = static_cast<uint32_t>(groups.keys.size());
    groups.keys.emplace_back(key);
    groups.scales.emplace_back();
    place_key(groups, group);
    return group;
}

bool start_load(StationFile &file, const LoadOptions &options, csv::Reader &reader, Layout &layout,
                csv::Error &error, bool &done)
{
    reader = csv::reader(file.text.data(), file.text.size, options.delimiter);
    csv::Row row;
    const csv::Read read = csv::next_row(reader, SIZE_MAX, row, error);
    if (read == csv::Read::error)
        error.message += quoted_delimiter_hint(reader, options.delimiter);
    done = read != csv::Read::row;
    if (done)
        return read == csv::Read::end; // an empty file: no header, no stations
    layout = Layout{0, 0, 0, row.count, options.header};
    {
        const FirstRow first{row, options.header, options.delimiter};
        if (!find_column(options.name_column, options.name_column_given, first, layout.name,
                         error) ||
            !find_amount_columns(options, first, layout, error) ||
            (layout.amounts.empty() &&
             !find_column(options.amount_column, options.amount_column_given, first, layout.amount,
                          error)) ||
            !find_extra_columns(file, options, first, layout, error))
            return false;
    }
    // The field after the amount too, for the hint on a row that is too long.
    layout.keep = std::max(layout.name, layout.amount + 1) + 1;
    for (const std::vector<size_t> *columns : {&layout.groups, &layout.kept, &layout.amounts})
        for (const size_t column : *columns)
            layout.keep = std::max(layout.keep, column + 1);
    set_amount_title(file, row, layout);
    if (options.header)
        set_date_title(file, row, layout);
    return options.header || take_row(row, layout, options, file, error);
}

size_t take_plain_rows(StationFile &file, const LoadOptions &options, const Layout &layout,
                       csv::Reader &reader)
{
    Decimal value{};
    // A missing amount's text may read as a number (-999), but rarely does.
    const bool numbers_missing =
        std::any_of(options.missing.begin(), options.missing.end(), [&](const std::string &text) {
            return read_plain_decimal(text, options.decimal, value);
        });
    const size_t wanted[2] = {layout.name, layout.amount};
    size_t taken = 0;
    const bool extras = layout.extras();
    ExtraTexts texts{std::vector<std::string_view>(layout.groups.size()),
                     std::vector<std::string_view>(layout.kept.size())};
    // Rows are found a batch at a time, to look at each byte once. Batches
    // grow from one row: the rows found past one that holds no station, which
    // the next call finds again, are never more than the rows taken before.
    csv::PlainRow rows[64];
    for (size_t batch = 1;; batch = std::min(2 * batch, std::size(rows))) {
        const size_t first_line = reader.line;
        const size_t read = csv::peek_plain_rows(reader, layout.count, wanted, rows, batch);
        for (size_t k = 0; k < read; k++, taken++) {
            if (!plain_station(rows[k], options, numbers_missing, value)) {
                reader.next = rows[k].start;
                reader.line = first_line + k;
                return taken;
            }
            const csv::Field &name = rows[k].fields[0];
            if (extras) {
                read_plain_extras(texts, layout, {rows[k].start, reader.end, options.delimiter});
                add_extras(file, texts, value);
            }
            if (name.text + name.length != reader.end)
                name.text[name.length] = '\0'; // else the text's own NUL ends it
            add_station(file, name.text, value, first_line + k);
        }
        if (read < batch)
            return taken;
    }
}

bool load_rows(StationFile &file, const LoadOptions &options, const Layout &layout,
               csv::Reader &reader, csv::Error &error)
{
    csv::Row row;
    // After a call of take_plain_rows that takes no row, the next waits for
    // twice as many rows (at most 64) read the general way: a file whose rows
    // all need that way (a doubled quote in every name) pays little for the
    // other.
    size_t wait = 0, waited = 0;
    for (;;) {
        // A wide file's rows hold more than one amount: they take the general reading.
        if (options.plain_rows && layout.amounts.empty() && waited++ >= wait) {
            const bool took = take_plain_rows(file, options, layout, reader) > 0;
            wait = took ? 0 : std::min<size_t>(2 * wait + 1, 64);
            waited = 0;
        }
        const csv::Read read = csv::next_row(reader, layout.keep, row, error);
        if (read != csv::Read::row)
            return read == csv::Read::end;
        if (!take_row(row, layout, options, file, error))
            return false;
    }
}

namespace {

// Whether word stands alone as a field (between delimiters, line ends, the
// reader's NULs or quotes) at least twice in text.
bool repeated_field(std::string_view text, std::string_view word, char delimiter)
{
    const auto edge = [&](char c) {
        return c == delimiter || c == '\n' || c == '\r' || c == '\0' || c == '"' || c == ' ' ||
               c == '\t';
    };
    size_t found = 0;
    for (size_t at = text.find(word); at != std::string_view::npos && found < 2;
         at = text.find(word, at + 1))
        found += (at == 0 || edge(text[at - 1])) &&
                 (at + word.size() == text.size() || edge(text[at + word.size()]));
    return found >= 2;
}

// word as a shell takes it: quoted unless it is letters, digits and / - _ . alone.
std::string shell_word(std::string_view word)
{
    const bool plain = std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' ||
               c == '.';
    });
    return plain && word[0] != '-' ? std::string(word) : "'" + std::string(word) + "'";
}

} // namespace

std::string missing_mark_hint(const StationFile &file, const LoadOptions &options,
                              const csv::Error &error)
{
    if (error.word.empty() || !repeated_field(file.text.view(), error.word, options.delimiter))
        return "";
    return " (a mark of a missing amount? pass --na " + shell_word(error.word) + ")";
}

bool load_stations(StationFile &file, const LoadOptions &options, csv::Error &error)
{
    csv::Reader reader{};
    Layout layout{};
    bool done = false;
    const bool started = start_load(file, options, reader, layout, error, done);
    if (!started || done)
        return started;
    const size_t most = rows_at_most(file.text.view());
    file.names.reserve(most);
    file.amounts.reserve(most);
    file.lines.reserve(most);
    return load_rows(file, options, layout, reader, error);
}
