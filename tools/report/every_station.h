// The stations --all reports: each registered name once, in the order of its
// first row, as the node the name table holds for it (its newest row's).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

struct bst_node;

// The node ht_search gives for each distinct name of names, in the order of
// the names' first rows; names must be the rows registered since initStation.
std::vector<bst_node *> every_station(std::span<const char *const> names);

// Starts fetching what the report of stations[i + 16] reads first, and, when
// the reports walk, the links from stations[i + 8] that its walk takes first:
// the reports go in row order, and rows far apart in the file may lie next to
// each other in the tree (or the other way round), so a report's station and
// its neighbours are cache misses; fetched a few reports ahead they overlap.
void fetch_ahead(const std::vector<bst_node *> &stations, size_t i, bool walks);
