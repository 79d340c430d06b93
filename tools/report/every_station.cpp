#include "every_station.h"

#include <tessarn/bst.h>
#include <tessarn/hashtable.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Nodes by address, for the files whose names repeat: every row of a name
// gets the same node, so a set of nodes tells a name's first row from the
// others without comparing or copying its text. Open addressing with linear
// probing, at most half full.
struct NodeSet {
    std::vector<bst_node *> slots; // null where empty; a power of two of them
    unsigned shift;                // 64 minus log2(slots.size())
};

NodeSet node_set_for(size_t count)
{
    unsigned bits = 1;
    while ((size_t{1} << bits) / 2 < count)
        bits++;
    return NodeSet{std::vector<bst_node *>(size_t{1} << bits), 64 - bits};
}

// Adds node and returns whether it was new. The address is spread by a
// multiplication, as nodes lie a fixed size apart and their low bits repeat.
bool add(NodeSet &set, bst_node *node)
{
    const uint64_t spread =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node)) * UINT64_C(0x9E3779B97F4A7C15);
    const size_t mask = set.slots.size() - 1;
    for (auto slot = static_cast<size_t>(spread >> set.shift);; slot = (slot + 1) & mask) {
        if (!set.slots[slot]) {
            set.slots[slot] = node;
            return true;
        }
        if (set.slots[slot] == node)
            return false;
    }
}

void prefetch(const void *address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

} // namespace

std::vector<bst_node *> every_station(std::span<const char *const> names)
{
    // Every row's node, looked up a few rows ahead of each other.
    std::vector<bst_node *> stations(names.size());
    ht_search_batch(names.data(), names.size(), stations.data());
    // As many records as rows: no name repeats, so every row is a first row.
    const auto distinct = static_cast<size_t>(ht_size());
    if (distinct == names.size())
        return stations;
    NodeSet seen = node_set_for(distinct);
    size_t kept = 0; // the first rows' nodes, moved to the front in row order
    for (size_t row = 0; row < stations.size(); row++)
        if (add(seen, stations[row]))
            stations[kept++] = stations[row];
    stations.resize(kept);
    return stations;
}

void fetch_ahead(const std::vector<bst_node *> &stations, size_t i, bool walks)
{
    constexpr size_t ahead = 16; // a few hundred nanoseconds of reports
    if (i + ahead < stations.size())
        prefetch(stations[i + ahead]);
    if (walks && i + ahead / 2 < stations.size()) {
        const bst_node *station = stations[i + ahead / 2];
        prefetch(station->left);
        prefetch(station->right);
        prefetch(station->parent);
    }
}
