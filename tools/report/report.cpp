#include "report.h"

#include "csv.h"

#include <tessarn/bst.h>
#include <tessarn/hashtable.h>
#include <tessarn/rain.h>

#include <algorithm>
#include <cstdio>

Rule rule_for(DecimalScale scale, const Decimal &range)
{
    scale.include(range);
    return Rule{scale, range.value, scale.exact() ? scale.units(range.value) : 0};
}

std::string difference_text(const Neighbour &n, const Rule &rule)
{
    return rule.scale.exact() ? rule.scale.text(n.difference_units) : shortest(n.difference);
}

namespace {

// Walks from station with step (predecessor_node or successor_node) while the
// distance in units, sign times (neighbour minus station), stays in range.
template <typename Step, typename Callback>
void walk_in_units(bst_node *station, Step step, int sign, const Rule &rule, const Callback &visit)
{
    const int64_t from = rule.scale.units(station->item.amount);
    for (bst_node *p = step(station); p; p = step(p)) {
        const int64_t difference = rule.scale.units(p->item.amount) - from;
        if (sign * difference > rule.range_units)
            return;
        visit(Neighbour{p->item.name, p->item.amount, p->item.amount - station->item.amount,
                        difference});
    }
}

using Visit = std::function<void(const Neighbour &)>;

void visit_binary(const near_station *station, void *context)
{
    (*static_cast<const Visit *>(context))(
        Neighbour{station->name, station->amount, station->difference, 0});
}

} // namespace

void walk_report(const std::string &name, bst_node *station, const Rule &rule, const Visit &visit)
{
    if (!rule.scale.exact()) {
        visitNearStations(name.c_str(), rule.range, nullptr, visit_binary,
                          const_cast<Visit *>(&visit));
        return;
    }
    walk_in_units(station, predecessor_node, -1, rule, visit);
    walk_in_units(station, successor_node, 1, rule, visit);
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

// A report's writer: each part goes straight to out through its buffer, so a
// report of a hundred thousand neighbours costs no memory of its own.
struct Writer {
    FILE *out;
    Format format;
    const Rule &rule;
    std::string query;       // CSV: the first two fields of every row
    size_t written;          // neighbours so far
    char delimiter, decimal; // CSV's
};

// A number's text with the CSV output's decimal separator.
std::string csv_number(std::string text, char decimal)
{
    if (const size_t point = text.find('.'); point != std::string::npos)
        text[point] = decimal;
    return text;
}

void open_text_report(Writer &w, const std::string &name, double amount, const Options &options)
{
    std::fprintf(w.out, "%s: amount of rain %g\n", name.c_str(), amount);
    if (!options.nearest)
        std::fprintf(w.out, "Similar stations (range: %g)\n", options.range.value);
    else if (options.range_given)
        std::fprintf(w.out, "Nearest stations (count: %zu, range: %g)\n", *options.nearest,
                     options.range.value);
    else
        std::fprintf(w.out, "Nearest stations (count: %zu)\n", *options.nearest);
}

void open_report(Writer &w, const std::string &name, double amount, const Options &options)
{
    if (w.format == Format::text) {
        open_text_report(w, name, amount, options);
    } else if (w.format == Format::csv) {
        w.query = csv::quoted(name.c_str(), w.delimiter) + w.delimiter +
                  csv_number(shortest(amount), w.decimal) + w.delimiter;
    } else {
        std::fprintf(w.out, "{\"query\":%s,\"amount\":%s,", json_string(name.c_str()).c_str(),
                     shortest(amount).c_str());
        if (options.nearest)
            std::fprintf(w.out, "\"nearest\":%zu,", *options.nearest);
        if (!options.nearest || options.range_given)
            std::fprintf(w.out, "\"range\":%s,", shortest(options.range.value).c_str());
        std::fputs("\"neighbours\":[", w.out);
    }
}

void write_neighbour(Writer &w, const Neighbour &n)
{
    if (w.format == Format::text)
        std::fprintf(w.out, "    %s: amount of rain %g\n", n.name, n.amount);
    else if (w.format == Format::csv)
        std::fprintf(w.out, "%s%s%c%s%c%s\n", w.query.c_str(),
                     csv::quoted(n.name, w.delimiter).c_str(), w.delimiter,
                     csv_number(shortest(n.amount), w.decimal).c_str(), w.delimiter,
                     csv_number(difference_text(n, w.rule), w.decimal).c_str());
    else
        std::fprintf(w.out, "%s{\"name\":%s,\"amount\":%s,\"difference\":%s}", w.written ? "," : "",
                     json_string(n.name).c_str(), shortest(n.amount).c_str(),
                     difference_text(n, w.rule).c_str());
    w.written++;
}

} // namespace

bool write_report(const std::string &name, const Rule &rule, const Options &options, FILE *out)
{
    bst_node *station = ht_search(name.c_str());
    if (!station) {
        if (options.format == Format::json)
            std::fprintf(out, "{\"query\":%s,\"error\":\"No such station\"}\n",
                         json_string(name.c_str()).c_str());
        return false;
    }
    Writer w{out, options.format, rule, "", 0, options.output_delimiter, options.output_decimal};
    open_report(w, name, station->item.amount, options);
    const auto write = [&w](const Neighbour &n) { write_neighbour(w, n); };
    if (options.nearest)
        walk_nearest(name, station, rule, *options.nearest, options.range_given, write);
    else
        walk_report(name, station, rule, write);
    if (w.format == Format::json)
        std::fputs("]}\n", out);
    // A query that lists nobody keeps its row, so a join on query keeps it.
    if (w.format == Format::csv && w.written == 0)
        std::fprintf(out, "%s%c%c\n", w.query.c_str(), w.delimiter, w.delimiter);
    return true;
}

std::string format_header(const Options &options)
{
    if (options.format != Format::csv)
        return "";
    std::string header = "query,query_amount,name,amount,difference\n";
    std::replace(header.begin(), header.end(), ',', options.output_delimiter);
    return header;
}

size_t first_non_utf8(const std::vector<const char *> &names)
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
