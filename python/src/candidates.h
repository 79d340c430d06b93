// The stations a group's reports can list when few names are asked: a group
// registered with these alone gives the same reports as with all of its
// stations, at a fraction of the registration's cost (a year of daily groups
// of 10,000 stations, five names asked: most of the call).
#pragma once

#include "answers.h"
#include "registry.h"
#include "stations.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The stations of set whose name is one of queries, in increasing order.
// On up to threads threads.
std::vector<uint32_t> stations_named(const StationSet &set,
                                     const std::vector<const char *> &queries, unsigned threads);

// For each group of groups but the last (which is registered whole, as the
// registry keeps it), the stations its reports can list, in increasing
// order, or nothing when too many of them might be (the group is then
// registered whole): every station named by a query (named: from
// stations_named) and, for a range report, those within the range of one, or
// for the k nearest, the k on either side of one in the registry's order (by
// amount, equal amounts in station order). A listed station's place in
// that order, and so every report, is the same among them as among all.
// On up to threads threads.
std::vector<std::optional<std::vector<uint32_t>>>
report_candidates(const StationSet &set, const Groups &groups, std::span<const uint32_t> named,
                  const Ask &ask, unsigned threads);
