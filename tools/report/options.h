// tessarn-report's command line.
#pragma once

#include "decimal.h"
#include "station_file.h"

#include <optional>
#include <string>
#include <vector>

enum class Format { text, csv, json };

struct Options {
    LoadOptions load;
    std::string file;
    std::vector<std::string> names;
    std::string names_from; // empty when there is none
    bool all = false;       // report every station of the file
    Decimal range{5, 0, 1};
    bool range_given = false;      // with nearest, the range limits the stations too
    std::optional<size_t> nearest; // -k: the K nearest stations instead of a range
    std::string nearest_text;      // K as given, without leading zeros: it may pass SIZE_MAX
    // CSV output: the input's delimiter and decimal separator unless overridden;
    // 0 until parse_options settles them
    char output_delimiter = 0, output_decimal = 0;
    Format format = Format::text;
    bool quiet = false;
    bool count = false; // -c: how many stations each report lists, not the stations
    std::string plot;   // the SVG file of the reports' picture; empty for none
    std::string plot_count_label = "stations"; // the title of the plot's count axis
    unsigned threads = 0; // the threads that load the file; 0: every core the process may use
};

extern const char usage[];

// Reads the command line into options. Returns "" when the program is to run,
// or the usage error's message; sets exit_now after --help or --version,
// which it prints itself.
std::string parse_options(int argc, char **argv, Options &options, bool &exit_now);
