// The similarity report against the number of stations, with standard output
// sent to /dev/null. Amounts are spread one per unit, so a range of 5 lists
// about ten neighbours whatever the size; what grows is the tree's height and
// the length of the name table's chains (77 buckets, never resized), which
// also makes registering 100,000 stations take seconds.
#include "bench_common.h"
#include "rain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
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
    // Reports go to /dev/null; the benchmark's own results still reach stdout.
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    size_t i = 0;
    for (auto _ : state)
        nearStations(names[queries[i++ % queries.size()]].c_str(), 5.0);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    state.SetItemsProcessed(state.iterations());
}

void report_sizes(benchmark::internal::Benchmark *b)
{
    sizes(b, {100, 1000, 10000, 100000});
}

} // namespace

BENCHMARK(Report)->Apply(report_sizes);
