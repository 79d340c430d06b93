// The name table against std::unordered_map<std::string, bst_node *>.
#include "bench_common.h"
#include "hashtable.h"
#include "table_check.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Map = std::unordered_map<std::string, bst_node *>;

bst_node *value_for(size_t i)
{
    return reinterpret_cast<bst_node *>(i * 64 + 64);
}

void fill_ours(const std::vector<std::string> &keys)
{
    for (size_t i = 0; i < keys.size(); i++)
        ht_insert(keys[i].c_str(), value_for(i));
}

void fill_std(Map &map, const std::vector<std::string> &keys)
{
    for (size_t i = 0; i < keys.size(); i++)
        map.emplace(keys[i], value_for(i));
}

void TableInsert_Ours(benchmark::State &state)
{
    const auto keys = station_names(static_cast<size_t>(state.range(0)));
    ht_init();
    for (auto _ : state) {
        fill_ours(keys);
        state.PauseTiming();
        clear_table();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void TableInsert_Std(benchmark::State &state)
{
    const auto keys = station_names(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Map map;
        fill_std(map, keys);
        state.PauseTiming();
        map = Map();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Looks up every key of `queries` once per iteration, in a table of `keys`.
void time_lookups_ours(benchmark::State &state, const std::vector<std::string> &keys,
                       const std::vector<std::string> &queries)
{
    ht_init();
    fill_ours(keys);
    for (auto _ : state)
        for (const std::string &q : queries)
            benchmark::DoNotOptimize(ht_search(q.c_str()));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
    clear_table();
}

void time_lookups_std(benchmark::State &state, const std::vector<std::string> &keys,
                      const std::vector<std::string> &queries)
{
    Map map;
    fill_std(map, keys);
    for (auto _ : state)
        for (const std::string &q : queries) {
            auto found = map.find(q);
            benchmark::DoNotOptimize(found == map.end() ? nullptr : found->second);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}

void TableLookup_Ours(benchmark::State &state, const char *query_prefix)
{
    const auto keys = station_names(static_cast<size_t>(state.range(0)));
    time_lookups_ours(state, keys, station_names(keys.size(), query_prefix));
}

void TableLookup_Std(benchmark::State &state, const char *query_prefix)
{
    const auto keys = station_names(static_cast<size_t>(state.range(0)));
    time_lookups_std(state, keys, station_names(keys.size(), query_prefix));
}

// Lookups at 77 keys of one length (the benchmark's argument): present keys,
// or absent ones of the same shape.
template <bool present> void TableLookupByLength_Ours(benchmark::State &state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    const auto keys = shaped_names(77, length);
    time_lookups_ours(state, keys, present ? keys : shaped_names(77, length, 600));
}

template <bool present> void TableLookupByLength_Std(benchmark::State &state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    const auto keys = shaped_names(77, length);
    time_lookups_std(state, keys, present ? keys : shaped_names(77, length, 600));
}

void key_lengths(benchmark::internal::Benchmark *b)
{
    for (int64_t length : {2, 4, 8, 16, 24, 32, 64, 256})
        b->Arg(length);
}

// 77 keys fill the 77 buckets to a load factor of 1.
void table_sizes(benchmark::internal::Benchmark *b)
{
    sizes(b, {77, 770, 7700});
}

} // namespace

BENCHMARK(TableInsert_Ours)->Apply(table_sizes);
BENCHMARK(TableInsert_Std)->Apply(table_sizes);
BENCHMARK_CAPTURE(TableLookup_Ours, present, "Station_")->Apply(table_sizes);
BENCHMARK_CAPTURE(TableLookup_Std, present, "Station_")->Apply(table_sizes);
BENCHMARK_CAPTURE(TableLookup_Ours, absent, "Missing_")->Apply(table_sizes);
BENCHMARK_CAPTURE(TableLookup_Std, absent, "Missing_")->Apply(table_sizes);
BENCHMARK(TableLookupByLength_Ours<true>)
    ->Name("TableLookupByLength_Ours/present")
    ->Apply(key_lengths);
BENCHMARK(TableLookupByLength_Std<true>)
    ->Name("TableLookupByLength_Std/present")
    ->Apply(key_lengths);
BENCHMARK(TableLookupByLength_Ours<false>)
    ->Name("TableLookupByLength_Ours/absent")
    ->Apply(key_lengths);
BENCHMARK(TableLookupByLength_Std<false>)
    ->Name("TableLookupByLength_Std/absent")
    ->Apply(key_lengths);
