// libFuzzer target for the station file reader of tessarn-report: any bytes,
// under options taken from the first two bytes, must give stations or a clear
// error, never a crash or a read outside the text. Loaded stations must be
// sound and reportable, under the decimal rule as under the binary one, and
// every name must read back from its quoted form.
#include "csv.h"
#include "decimal.h"
#include "hashtable.h"
#include "rain.h"
#include "report.h"
#include "station_file.h"
#include "table_check.h"
#include "tree_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fault(const std::string &what)
{
    fprintf(stderr, "broken: %s\n", what.c_str());
    abort();
}

void require(bool condition, const std::string &what)
{
    if (!condition)
        fault(what);
}

LoadOptions options_from(uint8_t byte, uint8_t more)
{
    static const char delimiters[] = {',', ';', '\t', ','};
    static const char *columns[] = {"1", "2", "3", "b"};
    LoadOptions options;
    options.delimiter = delimiters[byte & 3];
    options.header = (byte & 4) == 0;
    options.skip_invalid = (byte & 8) != 0;
    options.name_column = columns[(byte >> 4) & 3];
    options.amount_column = columns[(byte >> 6) & 3];
    if ((more & 1) && options.delimiter != ',') // the program refuses a comma for both
        options.decimal = ',';
    if (more & 2)
        options.missing.insert(options.missing.end(), {"-9999", "M"});
    if (!options.header && options.name_column == "b")
        options.name_column = "1"; // the program refuses this as a usage error
    if (!options.header && options.amount_column == "b")
        options.amount_column = "2";
    return options;
}

// A name written as a CSV field and read back, below a header, is the same name.
void require_round_trip(const char *name, char delimiter)
{
    std::string text =
        std::string("h") + delimiter + "h\n" + csv::quoted(name, delimiter) + delimiter + "1\n";
    csv::Reader reader = csv::reader(text, delimiter);
    csv::Row row;
    csv::Error error;
    require(csv::next_row(reader, 2, row, error) == csv::Read::row &&
                csv::next_row(reader, 2, row, error) == csv::Read::row && row.count == 2 &&
                std::strcmp(row.fields[0].text, name) == 0,
            std::string("a quoted name reads back differently: ") + name);
}

void check_stations(const StationFile &file, char delimiter)
{
    const char *begin = file.text.data(), *end = begin + file.text.size;
    require(file.names.size() == file.amounts.size() && file.names.size() == file.lines.size(),
            "arrays of different lengths");
    for (size_t i = 0; i < file.names.size(); i++) {
        const char *name = file.names[i];
        require(name >= begin && name + std::strlen(name) <= end, "a name outside the text");
        require(std::isfinite(file.amounts[i]), "a station with an amount that is not finite");
        require(i == 0 || file.lines[i] > file.lines[i - 1], "lines out of order");
        require_round_trip(name, delimiter);
    }
}

void count(const near_station *, void *context)
{
    ++*static_cast<size_t *>(context);
}

// Registers the stations, reports each name, then releases everything.
void report_all(const StationFile &file, char separator)
{
    initStation();
    addStations(file.names.data(), file.amounts.data(), file.names.size());
    require(check_table().empty(), "the table is broken");
    size_t listed = 0;
    Decimal range{};
    require(parse_decimal(separator == ',' ? "0,5" : "0.5", separator, range) == NumberFault::none,
            "the range does not read");
    const Rule rule = rule_for(file.scale, range);
    for (const char *name : file.names) {
        require(visitNearStations(name, 1.0, nullptr, count, &listed) == 1,
                std::string("a loaded name is not registered: ") + name);
        bst_node *station = ht_search(name);
        walk_report(station, rule, [&](const Neighbour &n) {
            const double from = station->item.amount;
            require(std::fabs(n.amount - from) <= 0.5 + 1e-9 * std::fabs(from),
                    std::string("a neighbour out of range for ") + name);
        });
    }
    // Every node is reachable from the root; initStation releases them and the records.
    const bst_node *root = file.names.empty() ? nullptr : ht_search(file.names[0]);
    while (root && root->parent)
        root = root->parent;
    const std::vector<const bst_node *> nodes = in_order_nodes(root);
    require(nodes.size() == file.names.size(), "the tree lost a station");
    initStation();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const LoadOptions options = options_from(data[0], data[1]);
    StationFile file;
    (void)assign(file.text, std::string_view(reinterpret_cast<const char *>(data + 2), size - 2));
    csv::Error error;
    if (!load_stations(file, options, error)) {
        require(!error.message.empty(), "an error without a message");
        require(error.line <= file.text.size + 1, "an error on a line past the end");
        return 0;
    }
    check_stations(file, options.delimiter);
    report_all(file, options.decimal);
    return 0;
}
