// The reports of tessarn-report: the stations near a named one, walked in the
// registry's order and written as text, CSV or JSON Lines.
#pragma once

#include "decimal.h"
#include "options.h"
#include "output.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// One listed station. Its amount minus the queried one's is kept as numbers:
// units when the rule compares decimals, else the registry's difference;
// difference_text writes it only for the formats that print it.
struct Neighbour {
    const char *name;
    double amount;
    double difference;
    int64_t difference_units;
};

// How reports compare amounts: as decimals when scale.exact(), with the range
// as a whole number of units, else as the registry does, with doubles.
struct Rule {
    DecimalScale scale;
    double range;
    int64_t range_units;
};

Rule rule_for(DecimalScale scale, const Decimal &range);

// A neighbour's difference as the output writes it: a decimal of the rule's
// places when it compares decimals, else the shortest text of the double.
std::string difference_text(const Neighbour &n, const Rule &rule);

// Whether every report lists nobody: a range below zero (or NaN) holds no
// distance, and a neighbour's distance in the registry's order is never negative.
bool lists_nobody(const Rule &rule);

struct bst_node;

// Walks the report of station, a node the name table holds (so its name is
// registered under that node), in the registry's order: the lower neighbours
// from the nearest outward, then the higher ones, each walk ending at the
// first station farther than the range, and calls visit for each.
void walk_report(bst_node *station, const Rule &rule,
                 const std::function<void(const Neighbour &)> &visit);

// Walks the k stations nearest to station, a node the name table holds,
// nearest first, the lower one first at equal distance, as the rule compares
// amounts; when limited, only those within the rule's range.
void walk_nearest(bst_node *station, const Rule &rule, size_t k, bool limited,
                  const std::function<void(const Neighbour &)> &visit);

struct KeptValues;

// What each report adds when the file is read in groups or with kept columns.
struct ReportExtras {
    std::string csv_group;  // CSV: the group's fields, each followed by the delimiter
    std::string json_group; // JSON: "group":{...}, with its comma
    // --keep: the values, the names registered in row order (so in the order
    // of their addresses) and each one's row in the file (none: the same index).
    const KeptValues *kept = nullptr;
    const std::vector<std::string> *kept_titles = nullptr;
    size_t kept_columns = 0;
    std::span<const char *const> names;
    std::span<const size_t> rows;
};

// The kept value of column `column` of the row whose name text is `name`, a
// text of extras.names.
const char *kept_value(const ReportExtras &extras, const char *name, size_t column);

// What every report of a run shares: how it compares amounts, the options,
// where it goes, and the text its opening repeats, made once for the run.
struct Reports {
    const Rule &rule;
    const Options &options;
    Output &out;
    std::string settings; // text: the line after the station's; JSON: the fields after its amount
    std::string query;    // CSV: the current report's first two fields, its memory kept
    const ReportExtras *extras = nullptr;
    std::string query_kept; // CSV: the query's kept fields, each after a delimiter
    // Text and CSV: each answer, an unknown name's too, ends in an empty line,
    // for a program that asks one name at a time to know it has all of it.
    bool answers_end = false;
};

Reports reports_for(const Rule &rule, const Options &options, Output &out);

// Writes the report of station, a node the name table holds, under its
// registered name, in the chosen format.
void write_report(Reports &reports, bst_node *station);

// What the report of a name that is not registered writes: in JSON
// {"query":...,"error":"No such station"}; when answers end, in text
// "No such station: NAME" and in CSV a row of the name alone, each then
// ending its answer; else nothing.
void write_unknown(Reports &reports, const std::string &name);

// The header line of the chosen format, or "": CSV's with the group
// columns first and the kept columns last (query_TITLE, then TITLE).
struct ColumnTitles {
    std::vector<std::string> groups, kept;
};
std::string format_header(const Options &options, const ColumnTitles &titles = {});

// text as a JSON string: quoted, escaped as JSON requires, with every byte
// that is not part of a UTF-8 sequence written as U+FFFD.
std::string json_string(const char *text);

// The length of the UTF-8 sequence at text, or 0 when it is not one: no
// overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8_length(const unsigned char *text);

// The index of the first name that is not UTF-8, which JSON shows with
// U+FFFD, or names.size().
size_t first_non_utf8(std::span<const char *const> names);
