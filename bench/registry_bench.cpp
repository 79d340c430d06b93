// Registering a network's stations: addStation row by row against addStations
// for the whole list, on amounts as users have them. "random" is one decimal
// from 0 to 1000 in file order, "sorted" the same sorted by amount (a common
// export), "day" a realistic day of a network: 60% of the stations dry
// (exactly 0), the rest in 0.1 mm steps skewed towards small amounts, so
// every amount is shared by a long run of stations.
#include "bench_common.h"
#include "rain.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

enum class shape { random, sorted, day };

struct station_list {
    std::vector<std::string> names; // registered, so alive as long as the registry
    std::vector<const char *> texts;
    std::vector<double> amounts;
};

double day_amount(std::mt19937_64 &rng)
{
    if (rng() % 10 < 6)
        return 0.0;
    std::exponential_distribution<double> tenths(1.0 / 40);
    return std::min(1 + std::floor(tenths(rng)), 3000.0) / 10;
}

const station_list &stations(shape s, size_t count)
{
    static std::vector<std::pair<std::pair<shape, size_t>, station_list>> made;
    for (const auto &[key, list] : made)
        if (key == std::make_pair(s, count))
            return list;
    station_list list;
    std::mt19937_64 rng(5);
    for (size_t i = 0; i < count; i++) {
        list.names.push_back(station_identifier(i));
        const double amount = static_cast<double>(rng() % 10001) / 10;
        list.amounts.push_back(s == shape::day ? day_amount(rng) : amount);
    }
    if (s == shape::sorted)
        std::sort(list.amounts.begin(), list.amounts.end());
    for (const std::string &name : list.names)
        list.texts.push_back(name.c_str());
    made.emplace_back(std::make_pair(s, count), std::move(list));
    return made.back().second;
}

// Each iteration's initStation gives back the registry before it; the
// benchmarks run few iterations, as one by one the larger sizes take long.
void Register_OneByOne(benchmark::State &state, shape s)
{
    const station_list &list = stations(s, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        initStation();
        for (size_t i = 0; i < list.texts.size(); i++)
            addStation(list.texts[i], list.amounts[i]);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Register_Bulk(benchmark::State &state, shape s)
{
    const station_list &list = stations(s, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        initStation();
        addStations(list.texts.data(), list.amounts.data(), list.texts.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A registry built again and again in one process, as a program that builds
// one a day does: each iteration gives back the registry before it and
// registers the list anew. Its time per station at 10,000 stations against
// the same at 1,000,000 (items_per_second at 1,000,000 over that at 10,000)
// says whether giving back, and the fresh pages a rebuild maps, make a small
// registry dearer than a large one.
void Rebuild_Bulk(benchmark::State &state, shape s)
{
    const station_list &list = stations(s, static_cast<size_t>(state.range(0)));
    initStation();
    addStations(list.texts.data(), list.amounts.data(), list.texts.size());
    for (auto _ : state) {
        initStation();
        addStations(list.texts.data(), list.amounts.data(), list.texts.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One by one, every iteration is already a rebuild: the same loop under the
// rebuilds' name and sizes.
void Rebuild_OneByOne(benchmark::State &state, shape s)
{
    Register_OneByOne(state, s);
}

void rebuild_sizes(benchmark::internal::Benchmark *b)
{
    sizes(b, {10000, 1000000});
    b->Unit(benchmark::kMillisecond);
}

// One by one, a sorted list costs N^2/2 tree steps, and a day's run of k equal
// amounts k^2/2: 100,000 rows take tens of seconds, so those cases stop at 30,000.
void one_by_one_sizes(benchmark::internal::Benchmark *b)
{
    sizes(b, {10000, 100000});
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}

void sorted_one_by_one_sizes(benchmark::internal::Benchmark *b)
{
    sizes(b, {10000, 30000});
    b->Iterations(1)->Unit(benchmark::kMillisecond);
}

void bulk_sizes(benchmark::internal::Benchmark *b)
{
    sizes(b, {10000, 100000, 1000000});
    b->Iterations(3)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(Register_OneByOne, random, shape::random)->Apply(one_by_one_sizes);
BENCHMARK_CAPTURE(Register_Bulk, random, shape::random)->Apply(bulk_sizes);
BENCHMARK_CAPTURE(Register_OneByOne, sorted, shape::sorted)->Apply(sorted_one_by_one_sizes);
BENCHMARK_CAPTURE(Register_Bulk, sorted, shape::sorted)->Apply(bulk_sizes);
BENCHMARK_CAPTURE(Register_OneByOne, day, shape::day)->Apply(sorted_one_by_one_sizes);
BENCHMARK_CAPTURE(Register_Bulk, day, shape::day)->Apply(bulk_sizes);
BENCHMARK_CAPTURE(Rebuild_Bulk, random, shape::random)->Apply(rebuild_sizes);
BENCHMARK_CAPTURE(Rebuild_Bulk, day, shape::day)->Apply(rebuild_sizes);
BENCHMARK_CAPTURE(Rebuild_OneByOne, random, shape::random)->Apply(rebuild_sizes);
