// The stations --all reports: each registered name once, in the order of its
// first row, as the node the name table holds for it (its newest row's).
#pragma once

#include <vector>

struct bst_node;

// The node ht_search gives for each distinct name of names, in the order of
// the names' first rows; names must be the rows registered since initStation.
std::vector<bst_node *> every_station(const std::vector<const char *> &names);
