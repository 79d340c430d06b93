// The library's registry is one per process: the module keeps the stations it
// holds (the texts its tree refers to) beside it, and one lock guards both.
#pragma once

#include "stations.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

struct Registry {
    std::mutex lock;
    StationSet stations; // the texts the registry refers to, and the scale of their amounts
    bool loaded = false;
};

// The process's registry. Its fields are read and changed only under its lock,
// taken with the GIL released.
Registry &registry();

// Empties the library's registry and registers the listed stations of set, in
// that order, on up to threads threads. Under the lock. Listed stations that
// are one run of set's, in order, are registered from set's own arrays.
void register_stations(const StationSet &set, std::span<const uint32_t> listed, unsigned threads);

// The stations of set in groups: codes[row] is the group of the caller's row
// (0 to group_count - 1). The groups come in the order of their first
// stations, as the report program's in the order of their first usable rows,
// and each keeps its stations in row order; a group of none is left out.
// Groups whose stations are one run each, in order (a daily export's), are
// listed on up to threads threads.
struct Groups {
    Column<uint32_t> stations;  // group by group
    std::vector<size_t> starts; // group g's stations from starts[g] to starts[g + 1]
};
Groups group_stations(const StationSet &set, std::span<const int64_t> codes, size_t group_count,
                      unsigned threads);

// Moves set's stations into the order of groups, so that each group's are one
// run of set's arrays and texts, and groups lists them so. Registering a group
// then reads its names and amounts in order: from a shuffled frame, reading
// them scattered over the whole set cost four times as much. On up to threads
// threads.
void put_in_group_order(StationSet &set, Groups &groups, unsigned threads);
