// A station file: CSV rows with a name column and an amount column, turned
// into the arrays the registry takes. Names are used exactly as the file holds
// them (after unquoting) and stay inside the file's text, which the
// StationFile keeps alive.
#pragma once

#include "csv.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct LoadOptions {
    char delimiter = ',';
    bool header = true;
    std::string name_column = "1", amount_column = "2"; // header text or 1-based number
    bool skip_invalid = false; // skip rows without a usable amount instead of failing
};

struct StationFile {
    std::string text; // the file's bytes, rewritten in place by the reader
    std::vector<const char *> names;
    std::vector<double> amounts;
    std::vector<size_t> lines;         // the line where each station's row starts
    std::vector<size_t> skipped_lines; // rows skipped by skip_invalid
};

// Why a column argument cannot choose a column, or "" when it can: it must be
// a number from 1 or a header's text, and a header's text needs a header row.
std::string column_fault(const std::string &column, bool header);

// Parses an amount or a range as a C locale would, whatever the locale:
// optional blanks, an optional sign, a decimal or scientific number. Returns
// nothing for anything else, including an empty text.
std::optional<double> parse_number(std::string_view text);

// Reads file.text into names, amounts and lines with the given options.
// Returns false after filling error (with the line where the faulty row
// starts, or the header's line) for: an unclosed quote, text after a closing
// quote, a NUL byte, a header without a named column, a row without the chosen column, an
// amount that is empty, not a number, NA, NaN or infinite, or followed by
// other text; rows without a usable amount are skipped instead when
// skip_invalid is set.
bool load_stations(StationFile &file, const LoadOptions &options, csv::Error &error);
