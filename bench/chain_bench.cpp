// The chain walk at network scale: 100,000 keys in 77 buckets make chains of
// about 1,300 records, so a lookup's cost is nearly all records visited. The
// counter ns_per_record divides the time by the records each lookup visits,
// counted through the public table, so this file also builds against older
// versions of the library for a side-by-side figure. The table is filled
// through the registry, so its records lie in memory among the tree's nodes
// as they do in a program that registers stations.
#include "hashtable.h"
#include "rain.h"

#include "bench_common.h"

namespace {

constexpr size_t query_count = 2000;

// Records a lookup of key visits: its place in its chain when present, the
// whole chain when absent. Found by walking the public table.
size_t records_visited(const std::string &key)
{
    for (const ht_entry *head : table) {
        size_t place = 0;
        for (const ht_entry *record = head; record; record = record->next) {
            place++;
            if (key == record->key)
                return place;
        }
    }
    // Absent: the key's chain is the one it would join, found by adding it.
    ht_insert(key.c_str(), nullptr);
    size_t length = 0;
    for (const ht_entry *head : table)
        if (head && key == head->key)
            for (const ht_entry *record = head->next; record; record = record->next)
                length++;
    ht_delete(key.c_str());
    return length;
}

struct filled_table {
    std::vector<std::string> names; // registered, so alive as long as the registry
    std::vector<std::string> present, absent;
    size_t present_visits = 0, absent_visits = 0;
};

// The registry is global, so one table serves every benchmark of a size:
// filling it is the slow part.
const filled_table &filled(size_t key_count)
{
    static filled_table t;
    if (t.names.size() == key_count)
        return t;
    t = filled_table{};
    initStation();
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> amount(0.0, 1000.0);
    for (size_t i = 0; i < key_count; i++)
        t.names.push_back(station_identifier(i));
    for (const std::string &name : t.names)
        addStation(name.c_str(), amount(rng));
    for (size_t q = 0; q < query_count; q++) {
        t.present.push_back(station_identifier(rng() % key_count));
        t.absent.push_back(station_identifier(key_count + rng() % key_count));
    }
    for (const std::string &key : t.present)
        t.present_visits += records_visited(key);
    for (const std::string &key : t.absent)
        t.absent_visits += records_visited(key);
    return t;
}

void ChainWalk(benchmark::State &state, bool present)
{
    const filled_table &f = filled(static_cast<size_t>(state.range(0)));
    const auto &queries = present ? f.present : f.absent;
    for (auto _ : state)
        for (const std::string &q : queries)
            benchmark::DoNotOptimize(ht_search(q.c_str()));
    const size_t visits = present ? f.present_visits : f.absent_visits;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
    state.counters["records_per_lookup"] =
        static_cast<double>(visits) / static_cast<double>(queries.size());
    // Seconds per visited record; the report prints it in nanoseconds.
    state.counters["s_per_record"] = benchmark::Counter(
        static_cast<double>(visits),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

void key_count(benchmark::internal::Benchmark *b)
{
    sizes(b, {100000});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(ChainWalk, present, true)->Apply(key_count);
BENCHMARK_CAPTURE(ChainWalk, absent, false)->Apply(key_count);
