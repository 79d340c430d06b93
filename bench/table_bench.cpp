// The name table against std::unordered_map<std::string, bst_node *>.
#include "bench_common.h"
#include "hashtable.h"
#include "table_check.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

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

// Deleting every record of a table in a random order, against building the
// same table, one key at a time or in one batch on one thread: the first
// deletion notes each record's neighbours in its chain, which the time
// includes. The figure is TableDelete_Ours's time against TableBuild_Ours's
// (and TableBuildBatch_Ours's) at the same size.
std::vector<const char *> shuffled(const std::vector<std::string> &keys)
{
    std::vector<const char *> order;
    for (const std::string &key : keys)
        order.push_back(key.c_str());
    std::shuffle(order.begin(), order.end(), std::mt19937_64(13));
    return order;
}

void TableBuild_Ours(benchmark::State &state)
{
    const auto keys = station_names(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        ht_init();
        state.ResumeTiming();
        fill_ours(keys);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ht_init();
}

void TableBuildBatch_Ours(benchmark::State &state)
{
    const auto keys = station_names(static_cast<size_t>(state.range(0)));
    std::vector<ht_pair> pairs;
    for (size_t i = 0; i < keys.size(); i++)
        pairs.push_back(ht_pair{keys[i].c_str(), value_for(i)});
    for (auto _ : state) {
        state.PauseTiming();
        ht_init();
        state.ResumeTiming();
        ht_insert_new_batch(pairs.data(), pairs.size(), 1);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ht_init();
}

void TableDelete_Ours(benchmark::State &state)
{
    const auto keys = station_names(static_cast<size_t>(state.range(0)));
    const auto order = shuffled(keys);
    for (auto _ : state) {
        state.PauseTiming();
        ht_init();
        fill_ours(keys);
        state.ResumeTiming();
        for (const char *key : order)
            ht_delete(key);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Looking up every key once in the order TableDelete_Ours deletes them: what
// "a deletion costs about a lookup" is measured against.
void TableLookupAll_Ours(benchmark::State &state)
{
    const auto keys = station_names(static_cast<size_t>(state.range(0)));
    const auto order = shuffled(keys);
    ht_init();
    fill_ours(keys);
    for (auto _ : state)
        for (const char *key : order)
            benchmark::DoNotOptimize(ht_search(key));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    ht_init();
}

void deletion_sizes(benchmark::internal::Benchmark *b)
{
    sizes(b, {100000, 1000000});
    b->Unit(benchmark::kMillisecond);
}

// A million lookups of the queries in a pre-drawn random order, which no
// branch predictor can learn, as a user's queries come, or the queries in
// turn again and again, whose every branch it can.
std::vector<const std::string *> lookup_order(const std::vector<std::string> &queries, bool random)
{
    constexpr size_t lookups = size_t{1} << 20;
    const std::vector<size_t> drawn =
        random ? random_indices(lookups, queries.size()) : std::vector<size_t>{};
    std::vector<const std::string *> order(lookups);
    for (size_t i = 0; i < lookups; i++)
        order[i] = &queries[random ? drawn[i] : i % queries.size()];
    return order;
}

// Looks up the queries in the given order once per iteration, in a table of `keys`.
void time_lookups_ours(benchmark::State &state, const std::vector<std::string> &keys,
                       const std::vector<std::string> &queries, bool random)
{
    const auto order = lookup_order(queries, random);
    ht_init();
    fill_ours(keys);
    for (auto _ : state)
        for (const std::string *q : order)
            benchmark::DoNotOptimize(ht_search(q->c_str()));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
    clear_table();
}

void time_lookups_std(benchmark::State &state, const std::vector<std::string> &keys,
                      const std::vector<std::string> &queries, bool random)
{
    const auto order = lookup_order(queries, random);
    Map map;
    fill_std(map, keys);
    for (auto _ : state)
        for (const std::string *q : order) {
            auto found = map.find(*q);
            benchmark::DoNotOptimize(found == map.end() ? nullptr : found->second);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}

// Lookups of names like Station_12 in tables of the benchmark's size: present
// keys, or absent ones like Missing_12.
template <bool present, bool random> void TableLookup_Ours(benchmark::State &state)
{
    const auto keys = station_names(static_cast<size_t>(state.range(0)));
    time_lookups_ours(state, keys, present ? keys : station_names(keys.size(), "Missing_"), random);
}

template <bool present, bool random> void TableLookup_Std(benchmark::State &state)
{
    const auto keys = station_names(static_cast<size_t>(state.range(0)));
    time_lookups_std(state, keys, present ? keys : station_names(keys.size(), "Missing_"), random);
}

// Lookups at 77 keys of one length (the benchmark's argument): present keys,
// or absent ones of the same shape.
template <bool present, bool random> void TableLookupByLength_Ours(benchmark::State &state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    const auto keys = shaped_names(77, length);
    time_lookups_ours(state, keys, present ? keys : shaped_names(77, length, 600), random);
}

template <bool present, bool random> void TableLookupByLength_Std(benchmark::State &state)
{
    const size_t length = static_cast<size_t>(state.range(0));
    const auto keys = shaped_names(77, length);
    time_lookups_std(state, keys, present ? keys : shaped_names(77, length, 600), random);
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
BENCHMARK(TableBuild_Ours)->Apply(deletion_sizes);
BENCHMARK(TableBuildBatch_Ours)->Apply(deletion_sizes);
BENCHMARK(TableDelete_Ours)->Apply(deletion_sizes);
BENCHMARK(TableLookupAll_Ours)->Apply(deletion_sizes);
// Every lookup benchmark in the random order, then in the fixed one, labelled so.
#define TESSARN_LOOKUPS(benchmark, side, presence, present, order, random, arguments)              \
    BENCHMARK(benchmark##_##side<present, random>)                                                 \
        ->Name(#benchmark "_" #side "/" presence "/" order)                                        \
        ->Apply(arguments)
#define TESSARN_LOOKUP_SET(benchmark, arguments)                                                   \
    TESSARN_LOOKUPS(benchmark, Ours, "present", true, "random", true, arguments);                  \
    TESSARN_LOOKUPS(benchmark, Std, "present", true, "random", true, arguments);                   \
    TESSARN_LOOKUPS(benchmark, Ours, "absent", false, "random", true, arguments);                  \
    TESSARN_LOOKUPS(benchmark, Std, "absent", false, "random", true, arguments);                   \
    TESSARN_LOOKUPS(benchmark, Ours, "present", true, "fixed", false, arguments);                  \
    TESSARN_LOOKUPS(benchmark, Std, "present", true, "fixed", false, arguments);                   \
    TESSARN_LOOKUPS(benchmark, Ours, "absent", false, "fixed", false, arguments);                  \
    TESSARN_LOOKUPS(benchmark, Std, "absent", false, "fixed", false, arguments)
TESSARN_LOOKUP_SET(TableLookup, table_sizes);
TESSARN_LOOKUP_SET(TableLookupByLength, key_lengths);
