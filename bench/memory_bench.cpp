// Bytes of heap per station held: ours (tree node, table record and key copy)
// against the standard pair a C++ user would pick (a multimap node and an
// unordered_map node with its share of the bucket array).
#include "bench_common.h"
#include "rain.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

size_t heap_in_use()
{
    return mallinfo2().uordblks;
}

void BytesPerStation_Ours(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const auto names = station_names(count);
    const auto amounts = random_amounts(count);
    double bytes = 0;
    for (auto _ : state) {
        const size_t before = heap_in_use();
        initStation();
        for (size_t i = 0; i < count; i++)
            addStation(names[i].c_str(), amounts[i]);
        bytes = static_cast<double>(heap_in_use() - before) / static_cast<double>(count);
    }
    state.counters["bytes_per_station"] = bytes;
}

void BytesPerStation_Std(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const auto names = station_names(count);
    const auto amounts = random_amounts(count);
    double bytes = 0;
    for (auto _ : state) {
        const size_t before = heap_in_use();
        {
            std::multimap<double, const char *> by_amount;
            std::unordered_map<std::string, std::multimap<double, const char *>::iterator> by_name;
            for (size_t i = 0; i < count; i++)
                by_name[names[i]] = by_amount.emplace(amounts[i], names[i].c_str());
            bytes = static_cast<double>(heap_in_use() - before) / static_cast<double>(count);
        }
    }
    state.counters["bytes_per_station"] = bytes;
}

void station_count(benchmark::internal::Benchmark *b)
{
    sizes(b, {20000});
}

} // namespace

// One iteration each: the figure is a size, not a time. Our stations are
// never released, so repeated iterations would only grow the heap.
BENCHMARK(BytesPerStation_Ours)->Apply(station_count)->Iterations(1);
BENCHMARK(BytesPerStation_Std)->Apply(station_count)->Iterations(1);
