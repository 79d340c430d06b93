#include "registry.h"

#include <tessarn/rain.h>

Registry &registry()
{
    static Registry the_registry;
    return the_registry;
}

void register_stations(const StationSet &set, std::span<const uint32_t> listed, unsigned threads)
{
    initStation();
    if (listed.size() == set.size()) { // every station, in order: the set's own arrays
        addStationsInParallel(set.names.data(), set.amounts.data(), set.size(), threads);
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

Groups group_stations(const StationSet &set, std::span<const int64_t> codes, size_t group_count)
{
    // A counting sort: stable, so each group keeps its rows' order.
    Groups groups{std::vector<uint32_t>(set.size()), std::vector<size_t>(group_count + 1, 0)};
    for (const int64_t row : set.rows)
        groups.starts[static_cast<size_t>(codes[static_cast<size_t>(row)]) + 1]++;
    for (size_t g = 0; g < group_count; g++)
        groups.starts[g + 1] += groups.starts[g];
    std::vector<size_t> next(groups.starts.begin(), groups.starts.end() - 1);
    for (size_t i = 0; i < set.size(); i++)
        groups.stations[next[static_cast<size_t>(codes[static_cast<size_t>(set.rows[i])])]++] =
            static_cast<uint32_t>(i);
    return groups;
}
