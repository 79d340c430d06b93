// The similarity report against the number of stations, with standard output
// sent to /dev/null. Amounts are spread one per unit, so a range of 5 lists
// about ten neighbours whatever the size.
#include "bench_common.h"
#include "rain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void Report(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const auto names = station_names(count);
    const auto amounts = random_amounts(count);
    const auto queries = random_indices(1024, count);
    initStation();
    for (size_t i = 0; i < count; i++)
        addStation(names[i].c_str(), amounts[i]);
    FILE *null = std::freopen("/dev/null", "w", stdout);
    size_t i = 0;
    for (auto _ : state)
        nearStations(names[queries[i++ % queries.size()]].c_str(), 5.0);
    std::fflush(stdout);
    state.SetItemsProcessed(state.iterations());
    if (!null)
        state.SkipWithError("cannot send standard output to /dev/null");
}

} // namespace

BENCHMARK(Report)->RangeMultiplier(10)->Range(100, 1000000);
