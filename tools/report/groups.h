// Reports in groups: a long file's rows grouped by the texts of its --by
// columns, or each amount column of a wide file. Each group is registered on
// its own, one after another (the registry is one a process), its rows in
// the file's order, and answers as a file of its rows alone would.
#pragma once

#include "options.h"
#include "report.h"
#include "station_file.h"

#include <cstddef>
#include <string>
#include <vector>

// Whether the file is read in groups.
bool in_groups(const StationFile &file);

// Where each group's rows lie: group g's are order[starts[g]] up to
// order[starts[g + 1]], in file order (the rows starts[g] up to starts[g + 1]
// themselves when order is empty: the groups come one after the other). A wide file's are every row
// whose cell in that column is not skipped, so it needs no order.
struct GroupRows {
    std::vector<size_t, Uninitialized<size_t>> order; // every element written once
    std::vector<size_t> starts;
    // A wide file's cells a column after the other, so that a group reads
    // its column's cells one after another.
    std::vector<double, Uninitialized<double>> columns;
};

// The groups' rows, sorted (or a wide file's cells turned) on up to `threads` threads.
GroupRows group_rows(const StationFile &file, unsigned threads);

size_t group_count(const StationFile &file);

// One group registered: its rows' names, amounts and rows of the file, and
// what its reports add.
struct Group {
    std::vector<const char *> names;
    std::vector<double> amounts;
    std::vector<size_t> rows;
    DecimalScale scale;              // of its amounts alone: it answers as a file of its rows would
    std::vector<std::string> values; // the texts of its columns
    ReportExtras extras;
};

// The title of a wide file's group column in every format.
extern const char amount_column_title[];

// The titles of the group columns, as CSV's header and JSON's object name them.
std::vector<std::string> group_titles(const StationFile &file);

// Empties the registry and registers group g's rows in file order, on up to
// `threads` threads; fills group for its reports in the chosen format.
void register_group(const StationFile &file, const GroupRows &rows, size_t g,
                    const Options &options, unsigned threads, Group &group);

// The text line before a group's reports: "--- " and TITLE=VALUE for each
// column, separated by tabs, control bytes escaped as messages show them.
std::string group_line(const std::vector<std::string> &titles, const Group &group);

// The extras of an ungrouped file's reports with --keep.
ReportExtras kept_extras(const StationFile &file);
