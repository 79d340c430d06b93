#include "registry.h"

#include "chunks.h"

#include <tessarn/rain.h>

#include <cstdint>
#include <cstring>

Registry &registry()
{
    static Registry the_registry;
    return the_registry;
}

void register_stations(const StationSet &set, std::span<const uint32_t> listed, unsigned threads)
{
    initStation();
    // Listed in increasing order (a group's are), so first to last holds no other.
    if (listed.empty() ||
        static_cast<size_t>(listed.back() - listed.front()) + 1 == listed.size()) {
        const size_t first = listed.empty() ? 0 : listed.front();
        addStationsInParallel(set.names.data() + first, set.amounts.data() + first, listed.size(),
                              threads);
        return;
    }
    std::vector<const char *> names(listed.size());
    std::vector<double> amounts(listed.size());
    for (size_t i = 0; i < listed.size(); i++) {
        names[i] = set.names[listed[i]];
        amounts[i] = set.amounts[listed[i]];
    }
    addStationsInParallel(names.data(), amounts.data(), names.size(), threads);
}

Groups group_stations(const StationSet &set, std::span<const int64_t> codes, size_t group_count,
                      unsigned threads)
{
    // Groups in the order of their first stations: a row left out starts none.
    constexpr uint32_t unseen = UINT32_MAX;
    std::vector<uint32_t> number(group_count, unseen);
    const auto group_of = [&](size_t i) -> uint32_t & {
        return number[static_cast<size_t>(codes[static_cast<size_t>(set.rows[i])])];
    };
    std::vector<size_t> sizes;
    bool in_runs = true; // each group's stations one run, as a daily export's are
    for (size_t i = 0; i < set.size(); i++) {
        uint32_t &n = group_of(i);
        if (n == unseen) {
            n = static_cast<uint32_t>(sizes.size());
            sizes.push_back(0);
        }
        in_runs = in_runs && n + 1 == sizes.size();
        sizes[n]++;
    }
    Groups groups{Column<uint32_t>(set.size()), std::vector<size_t>(sizes.size() + 1, 0)};
    for (size_t g = 0; g < sizes.size(); g++)
        groups.starts[g + 1] = groups.starts[g] + sizes[g];
    if (in_runs) {
        for_chunks(set.size(), chunk_count(set.size(), threads, 1 << 16),
                   [&](size_t begin, size_t end, unsigned) {
                       for (size_t i = begin; i < end; i++)
                           groups.stations[i] = static_cast<uint32_t>(i);
                   });
        return groups;
    }
    // A counting sort: stable, so each group keeps its rows' order.
    std::vector<size_t> next(groups.starts.begin(), groups.starts.end() - 1);
    for (size_t i = 0; i < set.size(); i++)
        groups.stations[next[group_of(i)]++] = static_cast<uint32_t>(i);
    return groups;
}

namespace {

// The bytes of station i's text, its index and the NUL included: the texts lie
// one after the other.
size_t text_bytes(const StationSet &set, size_t i)
{
    if (i + 1 < set.size())
        return static_cast<size_t>(set.names[i + 1] - set.names[i]);
    return static_cast<size_t>(set.text.data() + set.text.size() - set.names[i]) + sizeof(uint32_t);
}

// The stations of set in the order `order` lists them, each text after its
// new index, on up to threads threads: each sums its run's text bytes, then
// copies its run where the runs before it end.
StationSet reordered(const StationSet &set, std::span<const uint32_t> order, unsigned threads)
{
    StationSet moved;
    moved.text.resize(set.text.size());
    moved.names.resize(set.size());
    moved.amounts.resize(set.size());
    moved.rows.resize(set.size());
    moved.places.resize(set.size());
    moved.digits.resize(set.size());
    moved.scale = set.scale;
    const unsigned chunks = chunk_count(order.size(), threads, 1 << 16);
    std::vector<size_t> starts(chunks + 1, 0);
    for_chunks(order.size(), chunks, [&](size_t begin, size_t end, unsigned chunk) {
        for (size_t i = begin; i < end; i++)
            starts[chunk + 1] += text_bytes(set, order[i]);
    });
    for (unsigned chunk = 0; chunk < chunks; chunk++)
        starts[chunk + 1] += starts[chunk];
    for_chunks(order.size(), chunks, [&](size_t begin, size_t end, unsigned chunk) {
        char *at = moved.text.data() + starts[chunk];
        for (size_t i = begin; i < end; i++) {
            const uint32_t from = order[i];
            const size_t bytes = text_bytes(set, from);
            const auto index = static_cast<uint32_t>(i);
            std::memcpy(at, &index, sizeof index);
            std::memcpy(at + sizeof index, set.names[from], bytes - sizeof index);
            moved.names[i] = at + sizeof index;
            at += bytes;
            moved.amounts[i] = set.amounts[from];
            moved.rows[i] = set.rows[from];
            moved.places[i] = set.places[from];
            moved.digits[i] = set.digits[from];
        }
    });
    return moved;
}

} // namespace

void put_in_group_order(StationSet &set, Groups &groups, unsigned threads)
{
    bool in_order = true;
    for (size_t i = 0; i < groups.stations.size() && in_order; i++)
        in_order = groups.stations[i] == i;
    if (in_order)
        return;
    set = reordered(set, groups.stations, threads);
    for (size_t i = 0; i < groups.stations.size(); i++)
        groups.stations[i] = static_cast<uint32_t>(i);
}
