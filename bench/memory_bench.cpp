// Bytes of heap per station held: ours (tree node, table record and key copy,
// a share of the table's index), registered one by one and at once,
// against the standard pair a C++ user would pick (a multimap node and an
// unordered_map node with its share of the bucket array).
#include "bench_common.h"
#include "rain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <malloc.h>
#include <map>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Bytes in use from the heap, mapped blocks included: large arrays, such as
// the nodes of one addStations call, are mapped rather than carved from it.
size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Bytes of the process resident in memory, from /proc/self/statm (0 where
// there is none): what the library maps for itself outside malloc counts too.
size_t resident_bytes()
{
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0, resident = 0;
    if (statm == nullptr)
        return 0;
    if (std::fscanf(statm, "%lu %lu", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Reports the heap that hold(names, amounts) has in use while it holds the
// stations, per station; hold returns that many bytes before it lets them go.
template <typename Hold> void bytes_per_station(benchmark::State &state, Hold hold)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const auto names = station_names(count);
    const auto amounts = random_amounts(count);
    double bytes = 0;
    for (auto _ : state)
        bytes = static_cast<double>(hold(names, amounts)) / static_cast<double>(count);
    state.counters["bytes_per_station"] = bytes;
}

void BytesPerStation_Ours(benchmark::State &state)
{
    bytes_per_station(state, [](const auto &names, const auto &amounts) {
        initStation();
        const size_t before = heap_in_use();
        for (size_t i = 0; i < names.size(); i++)
            addStation(names[i].c_str(), amounts[i]);
        return heap_in_use() - before;
    });
}

// The same stations registered at once, as tessarn-report registers a file:
// the nodes then share one allocation, with no allocator header each.
void BytesPerStation_Bulk(benchmark::State &state)
{
    bytes_per_station(state, [](const auto &names, const auto &amounts) {
        std::vector<const char *> texts;
        for (const std::string &name : names)
            texts.push_back(name.c_str());
        initStation();
        const size_t before = heap_in_use();
        addStations(texts.data(), amounts.data(), texts.size());
        return heap_in_use() - before;
    });
}

// A million stations with 11-byte network identifiers, registered at once:
// the heap and the resident memory that the registry adds, per station, and
// the tree node's share of it.
void BytesPerStation_Identifiers(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; i++)
        names.push_back(station_identifier(i));
    const auto amounts = random_amounts(count);
    std::vector<const char *> texts;
    for (const std::string &name : names)
        texts.push_back(name.c_str());
    double heap = 0, resident = 0;
    for (auto _ : state) {
        initStation();
        const size_t heap_before = heap_in_use(), resident_before = resident_bytes();
        addStations(texts.data(), amounts.data(), texts.size());
        heap = static_cast<double>(heap_in_use() - heap_before) / static_cast<double>(count);
        resident =
            static_cast<double>(resident_bytes() - resident_before) / static_cast<double>(count);
    }
    state.counters["bytes_per_station"] = heap;
    state.counters["resident_per_station"] = resident;
    state.counters["node_bytes"] = sizeof(bst_node);
}

void BytesPerStation_Std(benchmark::State &state)
{
    bytes_per_station(state, [](const auto &names, const auto &amounts) {
        const size_t before = heap_in_use();
        std::multimap<double, const char *> by_amount;
        std::unordered_map<std::string, std::multimap<double, const char *>::iterator> by_name;
        for (size_t i = 0; i < names.size(); i++)
            by_name[names[i]] = by_amount.emplace(amounts[i], names[i].c_str());
        return heap_in_use() - before;
    });
}

void station_count(benchmark::internal::Benchmark *b)
{
    sizes(b, {20000});
}

} // namespace

// One iteration each: the figure is a size, not a time.
BENCHMARK(BytesPerStation_Ours)->Apply(station_count)->Iterations(1);
BENCHMARK(BytesPerStation_Bulk)->Apply(station_count)->Iterations(1);
BENCHMARK(BytesPerStation_Std)->Apply(station_count)->Iterations(1);
BENCHMARK(BytesPerStation_Identifiers)
    ->Apply([](benchmark::internal::Benchmark *b) { sizes(b, {1000000}); })
    ->Iterations(1);
