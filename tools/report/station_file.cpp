#include "station_file.h"

#include <charconv>
#include <cmath>

// Whether a column argument is a 1-based column number rather than a header text.
static bool is_column_number(std::string_view column)
{
    return !column.empty() && column.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string column_fault(const std::string &column, bool header)
{
    const bool zero =
        is_column_number(column) && column.find_first_not_of('0') == std::string::npos;
    if (zero || column.empty())
        return "a column is a header's text or a number from 1, not '" + column + "'";
    if (!is_column_number(column) && !header)
        return "a column named '" + column + "' needs a header (drop --no-header)";
    return "";
}

static std::string_view trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<double> parse_number(std::string_view text)
{
    text = trimmed(text);
    // from_chars takes a minus sign but not a plus sign.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || status != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

namespace {

std::string quote(std::string_view text)
{
    std::string out = "\"";
    out.append(text.substr(0, 40));
    if (text.size() > 40)
        out += "...";
    return out + "\"";
}

// The 0-based index of the header's field whose text is column.
bool find_named_column(const std::string &column, const csv::Table &table, const csv::Row &header,
                       size_t &index, csv::Error &error)
{
    for (size_t i = 0; i < header.count; i++) {
        const csv::Field &f = table.fields[header.first + i];
        if (std::string_view(f.text, f.length) == column) {
            index = i;
            return true;
        }
    }
    error = csv::Error{header.line, "the header has no column " + quote(column)};
    return false;
}

// The 0-based index of a column, by number or by the header's text.
bool find_column(const std::string &column, const csv::Table &table, const csv::Row *header,
                 size_t &index, csv::Error &error)
{
    if (std::string fault = column_fault(column, header != nullptr); !fault.empty()) {
        error = csv::Error{0, std::move(fault)};
        return false;
    }
    if (header && !is_column_number(column))
        return find_named_column(column, table, *header, index, error);
    size_t number = 0;
    const char *end = column.data() + column.size();
    const std::from_chars_result read = std::from_chars(column.data(), end, number);
    if (read.ec != std::errc() || read.ptr != end) {
        error = csv::Error{0, "there is no column " + column + ": columns count from 1"};
        return false;
    }
    index = number - 1;
    return true;
}

// Why an amount field is unusable, or "" when it holds a finite number.
std::string amount_fault(std::string_view text, double &amount)
{
    const std::string_view bare = trimmed(text);
    if (bare.empty())
        return "the amount is empty";
    if (bare == "NA")
        return "the amount is NA (missing)";
    const std::optional<double> value = parse_number(bare);
    if (!value)
        return "the amount " + quote(text) + " is not a number" +
               (bare.find(',') != std::string_view::npos ? " (the decimal separator is '.')" : "");
    if (!std::isfinite(*value))
        return "the amount " + quote(text) + " is not a finite number";
    amount = *value;
    return "";
}

std::string ordinal_column(size_t index)
{
    return "column " + std::to_string(index + 1);
}

} // namespace

bool load_stations(StationFile &file, const LoadOptions &options, csv::Error &error)
{
    csv::Table table;
    if (!csv::parse(file.text, options.delimiter, table, error))
        return false;
    const csv::Row *header = options.header && !table.rows.empty() ? &table.rows[0] : nullptr;
    if (!header && options.header) // an empty file: no header, no stations
        return true;
    size_t name_index = 0, amount_index = 0;
    if (!find_column(options.name_column, table, header, name_index, error) ||
        !find_column(options.amount_column, table, header, amount_index, error))
        return false;
    const size_t wanted = std::max(name_index, amount_index);

    for (size_t r = header ? 1 : 0; r < table.rows.size(); r++) {
        const csv::Row &row = table.rows[r];
        std::string fault;
        double amount = 0;
        if (row.count <= wanted) {
            fault = "the row has " + std::to_string(row.count) +
                    (row.count == 1 ? " field" : " fields") + ", no " + ordinal_column(wanted);
        } else {
            const csv::Field &f = table.fields[row.first + amount_index];
            fault = amount_fault(std::string_view(f.text, f.length), amount);
        }
        if (!fault.empty()) {
            if (!options.skip_invalid) {
                error = csv::Error{row.line, fault};
                return false;
            }
            file.skipped_lines.push_back(row.line);
            continue;
        }
        file.names.push_back(table.fields[row.first + name_index].text);
        file.amounts.push_back(amount);
        file.lines.push_back(row.line);
    }
    return true;
}
