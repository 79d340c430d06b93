#include "report.h"

#include "report_walk.h"

#include "csv.h"
#include "station_file.h"

#include <tessarn/bst.h>
#include <tessarn/hashtable.h>
#include <tessarn/rain.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

Rule rule_for(DecimalScale scale, const Decimal &range)
{
    scale.include(range);
    return Rule{scale, range.value, scale.exact() ? scale.units(range.value) : 0};
}

std::string difference_text(const Neighbour &n, const Rule &rule)
{
    return rule.scale.exact() ? rule.scale.text(n.difference_units) : shortest(n.difference);
}

bool lists_nobody(const Rule &rule)
{
    return rule.scale.exact() ? rule.range_units < 0 : !(rule.range >= 0);
}

void walk_report(bst_node *station, const Rule &rule,
                 const std::function<void(const Neighbour &)> &visit)
{
    walk_report_to(station, rule, visit);
}

// text as a JSON string: quoted, escaped as JSON requires, with every byte
// that is not part of a UTF-8 sequence written as U+FFFD.
std::string json_string(const char *text)
{
    std::string out = "\"";
    for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p;) {
        const size_t length = utf8_length(p);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            p++;
        } else if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p++);
        } else if (*p < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", *p++);
            out += code;
        } else {
            out.append(reinterpret_cast<const char *>(p), length);
            p += length;
        }
    }
    return out + "\"";
}

size_t utf8_length(const unsigned char *text)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    for (size_t i = 1; i < length; i++)
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    if ((lead == 0xE0 && text[1] < 0xA0) || (lead == 0xED && text[1] >= 0xA0) ||
        (lead == 0xF0 && text[1] < 0x90) || (lead == 0xF4 && text[1] >= 0x90))
        return 0;
    return length;
}

namespace {

// Each neighbour waits this many places before it is written, while its
// name comes in from memory: in a large registry most names are cache misses.
constexpr size_t name_lead = 8;

// text as json_string writes it; most names need no escape and no U+FFFD,
// and go out as they are.
void write_json_string(Output &out, const char *text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\')
        p++;
    if (*p != 0) {
        out.text(json_string(text));
        return;
    }
    out.character('"');
    out.text(std::string_view(text, static_cast<size_t>(reinterpret_cast<const char *>(p) - text)));
    out.character('"');
}

// A CSV field as csv::quoted writes it.
void write_field(Output &out, const char *field, char delimiter)
{
    if (csv::needs_quotes(field, delimiter))
        out.text(csv::quoted(field, delimiter));
    else
        out.text(field);
}

// A text line's end, ": amount of rain <amount>\n", kept for the next
// neighbour of the same amount: a report lists runs of equal amounts (on a
// dry day 600,000 stations of 0), and writing a kept text is cheaper than
// writing the number again.
struct LineEnd {
    uint64_t amount_bits; // the amount's bits: 0 and -0 write differently
    size_t size;          // 0 while nothing is kept
    std::array<char, 64> text;
};

// A report's writer: each part goes straight to out through its buffer, so a
// report of a hundred thousand neighbours costs no memory of its own.
struct Writer {
    const ReportExtras *extras;
    std::string &query_kept;
    Output &out;
    Format format;
    const Rule &rule;
    std::string &query;          // CSV: the first two fields of every row
    size_t written;              // neighbours so far
    char delimiter, decimal;     // CSV's
    Neighbour *waiting;          // name_lead places, each filled before it is read
    size_t arrived = 0;          // neighbours handed to the writer, written or waiting
    LineEnd *line_end = nullptr; // text: while neighbours are written
};

void write_line_end(Output &out, LineEnd &end, double amount)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &amount, sizeof bits);
    if (end.size == 0 || bits != end.amount_bits) {
        static constexpr std::string_view words = ": amount of rain ";
        char *at = std::copy(words.begin(), words.end(), end.text.data());
        at = general_text(at, amount);
        *at++ = '\n';
        end.size = static_cast<size_t>(at - end.text.data());
        end.amount_bits = bits;
    }
    out.text(std::string_view(end.text.data(), end.size));
}

// A neighbour's difference as difference_text writes it, with decimal as
// its decimal point.
void write_difference(Output &out, const Neighbour &n, const Rule &rule, char decimal)
{
    if (rule.scale.exact()) {
        out.units({n.difference_units, rule.scale.places}, {decimal});
    } else {
        out.shortest(n.difference, {decimal});
    }
}

// value as Output::general and Output::shortest write it.
std::string general_string(double value)
{
    char text[number_room];
    return {text, general_text(text, value)};
}

std::string shortest_string(double value)
{
    char text[number_room];
    return {text, shortest_text(text, value)};
}

// What a text report writes after the station's amount.
// With --count the line ends in ": ", before the count.
std::string text_settings(const Options &options)
{
    const std::string end = options.count ? "): " : ")\n";
    if (!options.nearest)
        return "\nSimilar stations (range: " + general_string(options.range.value) + end;
    return "\nNearest stations (count: " + options.nearest_text +
           (options.range_given ? ", range: " + general_string(options.range.value) : "") + end;
}

// What a JSON report writes after the station's amount, up to its neighbours.
std::string json_settings(const Options &options)
{
    std::string settings = ",";
    if (options.nearest)
        settings += "\"nearest\":" + options.nearest_text + ",";
    if (!options.nearest || options.range_given)
        settings += "\"range\":" + shortest_string(options.range.value) + ",";
    return settings + (options.count ? "\"count\":" : "\"neighbours\":[");
}

// The CSV rows' first two fields, the queried name and its amount, each
// followed by the delimiter.
void set_query(Writer &w, const char *name, double amount)
{
    if (csv::needs_quotes(name, w.delimiter))
        w.query = csv::quoted(name, w.delimiter);
    else
        w.query = name;
    w.query += w.delimiter;
    char text[number_room];
    char *const end = shortest_text(text, amount);
    use_decimal(text, end, w.decimal);
    w.query.append(text, end);
    w.query += w.delimiter;
}

// CSV: the kept values of the row of name, each after the delimiter.
void write_kept_fields(Writer &w, const char *name)
{
    for (size_t k = 0; k < w.extras->kept_columns; k++) {
        w.out.character(w.delimiter);
        write_field(w.out, kept_value(*w.extras, name, k), w.delimiter);
    }
}

// JSON: ,"kept":{"TITLE":"value",...} for the row of name.
void write_kept_object(Writer &w, const char *name)
{
    const std::vector<std::string> &titles = *w.extras->kept_titles;
    w.out.text(",\"kept\":{");
    for (size_t k = 0; k < w.extras->kept_columns; k++) {
        w.out.text(k ? ",\"" : "\"");
        w.out.text(json_string(titles[k].c_str()).substr(1));
        w.out.character(':');
        write_json_string(w.out, kept_value(*w.extras, name, k));
    }
    w.out.character('}');
}

bool keeps(const Writer &w)
{
    return w.extras && w.extras->kept_columns > 0;
}

void open_report(Writer &w, const Reports &reports, const char *name, double amount)
{
    Output &out = w.out;
    if (w.format == Format::text) {
        out.text(name);
        out.text(": amount of rain ");
        out.general(amount);
        out.text(reports.settings);
    } else if (w.format == Format::csv) {
        set_query(w, name, amount);
        if (w.extras)
            w.query.insert(0, w.extras->csv_group);
        if (keeps(w)) {
            w.query_kept.clear();
            for (size_t k = 0; k < w.extras->kept_columns; k++) {
                w.query_kept += w.delimiter;
                w.query_kept += csv::quoted(kept_value(*w.extras, name, k), w.delimiter);
            }
        }
    } else {
        out.text(w.extras ? "{" + w.extras->json_group + "\"query\":" : "{\"query\":");
        write_json_string(out, name);
        out.text(",\"amount\":");
        out.shortest(amount);
        if (keeps(w))
            write_kept_object(w, name);
        out.text(reports.settings);
    }
}

void write_neighbour(Writer &w, const Neighbour &n)
{
    Output &out = w.out;
    if (w.format == Format::text) {
        out.text("    ");
        out.text(n.name);
        write_line_end(out, *w.line_end, n.amount);
    } else if (w.format == Format::csv) {
        out.text(w.query);
        write_field(out, n.name, w.delimiter);
        out.character(w.delimiter);
        out.shortest(n.amount, {w.decimal});
        out.character(w.delimiter);
        write_difference(out, n, w.rule, w.decimal);
        if (keeps(w)) {
            out.text(w.query_kept);
            write_kept_fields(w, n.name);
        }
        out.character('\n');
    } else {
        out.text(w.written ? ",{\"name\":" : "{\"name\":");
        write_json_string(out, n.name);
        out.text(",\"amount\":");
        out.shortest(n.amount);
        out.text(",\"difference\":");
        write_difference(out, n, w.rule, '.');
        if (keeps(w))
            write_kept_object(w, n.name);
        out.character('}');
    }
    w.written++;
}

// Takes the next neighbour, and writes the one that has waited name_lead places.
void take_neighbour(Writer &w, const Neighbour &n)
{
#if defined(__GNUC__)
    __builtin_prefetch(n.name);
#endif
    Neighbour &slot = w.waiting[w.arrived % name_lead];
    if (w.arrived >= name_lead)
        write_neighbour(w, slot);
    slot = n;
    w.arrived++;
}

void write_waiting(Writer &w)
{
    for (size_t i = w.arrived - std::min(w.arrived, name_lead); i < w.arrived; i++)
        write_neighbour(w, w.waiting[i % name_lead]);
}

// Walks the report of station and writes each neighbour it lists.
void write_neighbours(Writer &w, const Reports &reports, bst_node *station)
{
    const Options &options = reports.options;
    LineEnd line_end; // its text left unset until written
    line_end.size = 0;
    w.line_end = &line_end;
    const auto write = [&w](const Neighbour &n) { take_neighbour(w, n); };
    if (options.nearest)
        walk_nearest(station, reports.rule, *options.nearest, options.range_given, write);
    else
        walk_report_to(station, reports.rule, write);
    write_waiting(w);
    w.line_end = nullptr;
}

} // namespace

Reports reports_for(const Rule &rule, const Options &options, Output &out)
{
    std::string settings = options.format == Format::text   ? text_settings(options)
                           : options.format == Format::json ? json_settings(options)
                                                            : "";
    return Reports{rule, options, out, std::move(settings), "", nullptr, "", false};
}

void write_unknown(Reports &reports, const std::string &name)
{
    const Options &options = reports.options;
    Output &out = reports.out;
    if (options.format == Format::json) {
        out.text("{\"query\":");
        out.text(json_string(name.c_str()));
        out.text(",\"error\":\"No such station\"}\n");
        return;
    }
    if (!reports.answers_end)
        return;
    if (options.format == Format::text) {
        out.text("No such station: ");
        out.text(name);
    } else {
        const size_t kept = reports.extras ? reports.extras->kept_columns : 0;
        const size_t empty_fields = options.count ? 2 + kept : 4 + 2 * kept;
        if (reports.extras)
            out.text(reports.extras->csv_group);
        const char delimiter = options.output_delimiter;
        out.text(csv::needs_quotes(name.c_str(), delimiter) ? csv::quoted(name.c_str(), delimiter)
                                                            : name);
        out.text(std::string(empty_fields, options.output_delimiter));
    }
    out.text("\n\n");
}

namespace {

// The number of stations the report of station lists: a walk that writes nothing.
size_t listed_count(const Reports &reports, bst_node *station)
{
    const Options &options = reports.options;
    size_t count = 0;
    const auto counted = [&count](const Neighbour &) { count++; };
    if (options.nearest)
        walk_nearest(station, reports.rule, *options.nearest, options.range_given, counted);
    else
        walk_report_to(station, reports.rule, counted);
    return count;
}

// The count of --count after the report's opening, and the line's end; CSV's
// row is the query's fields, the count, then the query's kept fields.
void write_count(Writer &w, const Reports &reports, bst_node *station)
{
    const std::string count = std::to_string(listed_count(reports, station));
    if (w.format == Format::csv) {
        w.out.text(w.query);
        w.out.text(count);
        if (keeps(w))
            w.out.text(w.query_kept);
    } else {
        w.out.text(count);
    }
    w.out.text(w.format == Format::json ? "}\n" : "\n");
}

// The stations the report lists, or CSV's row of a report that lists none.
void write_listed(Writer &w, const Reports &reports, bst_node *station)
{
    const Options &options = reports.options;
    const Rule &rule = reports.rule;
    Output &out = w.out;
    if (options.nearest || !lists_nobody(rule))
        write_neighbours(w, reports, station);
    if (w.format == Format::json)
        out.text("]}\n");
    // A query that lists nobody keeps its row, so a join on query keeps it.
    if (w.format == Format::csv && w.written == 0) {
        out.text(w.query);
        out.character(w.delimiter);
        out.character(w.delimiter);
        if (keeps(w)) {
            out.text(w.query_kept);
            for (size_t k = 0; k < w.extras->kept_columns; k++)
                out.character(w.delimiter);
        }
        out.character('\n');
    }
}

} // namespace

void write_report(Reports &reports, bst_node *station)
{
    const Options &options = reports.options;
    const Rule &rule = reports.rule;
    Output &out = reports.out;
    // Left unset: zeroing it cost more than the rest of a report that lists nobody.
    std::array<Neighbour, name_lead> waiting;
    Writer w{reports.extras,
             reports.query_kept,
             out,
             options.format,
             rule,
             reports.query,
             0,
             options.output_delimiter,
             options.output_decimal,
             waiting.data()};
    open_report(w, reports, station->item.name, station->item.amount);
    if (options.count)
        write_count(w, reports, station);
    else
        write_listed(w, reports, station);
    if (reports.answers_end && w.format != Format::json)
        out.character('\n');
}

const char *kept_value(const ReportExtras &extras, const char *name, size_t column)
{
    // The last registered name at or before this one's address is its row.
    const auto after =
        std::upper_bound(extras.names.begin(), extras.names.end(), name, std::less<const char *>());
    const auto index = static_cast<size_t>(after - extras.names.begin()) - 1;
    const size_t row = extras.rows.empty() ? index : extras.rows[index];
    return extras.kept->text.data() + extras.kept->starts[row * extras.kept_columns + column];
}

std::string format_header(const Options &options, const ColumnTitles &titles)
{
    if (options.format != Format::csv)
        return "";
    const char d = options.output_delimiter;
    std::string header;
    for (const std::string &title : titles.groups)
        header += csv::quoted(title.c_str(), d) + d;
    std::string names =
        options.count ? "query,query_amount,count" : "query,query_amount,name,amount,difference";
    std::replace(names.begin(), names.end(), ',', d);
    header += names;
    for (const char *prefix : {"query_", ""})
        for (const std::string &title : titles.kept)
            if (!options.count || *prefix != '\0') // a count lists no neighbour's values
                header += d + csv::quoted((prefix + title).c_str(), d);
    return header + '\n';
}

size_t first_non_utf8(std::span<const char *const> names)
{
    for (size_t index = 0; index < names.size(); index++)
        for (const auto *p = reinterpret_cast<const unsigned char *>(names[index]); *p;) {
            const size_t length = utf8_length(p);
            if (length == 0)
                return index;
            p += length;
        }
    return names.size();
}
