// The reports the module hands back, walked as the report program walks them:
// its rule compares the amounts as the decimals their shortest texts write.
#pragma once

#include "report.h"
#include "stations.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What a call asks of each report.
struct Ask {
    Decimal range;                 // as the shortest text of the caller's range reads
    std::optional<size_t> nearest; // the k nearest instead of a range
    bool limited = false;          // with nearest, the range limits them too
};

Decimal range_decimal(double range);

// The answer: for each report its queried station and how many rows it has,
// then the rows, one for each listed station, or one with no station (-1)
// for a report that lists nobody. Stations are indices into the StationSet
// loaded. The queried station is kept once a report, not once a row: a dry
// day's report lists thousands.
struct Answers {
    std::vector<int64_t> query, rows;
    std::vector<int64_t> station;
    std::vector<double> difference;
};

// Reports each of the queries the registry holds, or, when queries is null,
// every name of the listed stations once (from its last row, in the order of
// the names' first rows), the reports shared among up to threads threads.
// seen has room for every station of set, all zero, and is left so.
void answer_group(const StationSet &set, std::span<const uint32_t> listed, const Rule &rule,
                  const Ask &ask, const std::vector<const char *> *queries, std::vector<char> &seen,
                  unsigned threads, Answers &answers);
