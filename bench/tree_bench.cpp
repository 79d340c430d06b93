// The ordered tree against std::multimap<double, const char *>.
#include "bench_common.h"
#include "bst.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

using Multimap = std::multimap<double, const char *>;
// Each item in both containers carries this one pointer, so no text is copied or compared while
// timing.
const char *const name = "Station";
const int walk_steps = 16;

// Returns the nodes in insertion order, so nodes[k] holds amounts[k]. bst_init only nulls the root
// and frees nothing, so the caller must deal with the previous build's nodes through the returned
// vector before building again.
std::vector<bst_node *> build_ours(bst_node *&root, const std::vector<double> &amounts)
{
    std::vector<bst_node *> nodes;
    nodes.reserve(amounts.size());
    bst_init(&root);
    for (double a : amounts)
        nodes.push_back(bst_insert(&root, bst_item{name, a}));
    return nodes;
}

// Adds to whatever map already holds, so callers clear it between builds. The iterators survive
// later insertions but not map.clear().
std::vector<Multimap::iterator> build_std(Multimap &map, const std::vector<double> &amounts)
{
    std::vector<Multimap::iterator> held;
    held.reserve(amounts.size());
    for (double a : amounts)
        held.push_back(map.emplace(a, name));
    return held;
}

// 16 steps down and 16 up from a node; returns the sum of amounts met.
double walk_ours(bst_node *from)
{
    double sum = 0;
    bst_node *x = from;
    // The null test ends the walk at the smallest node, before x is read. The start's own amount
    // is not summed.
    for (int i = 0; i < walk_steps && (x = predecessor_node(x)); i++)
        sum += x->item.amount;
    // x may be null by now, and successor_node does not check for null, so the upward walk
    // restarts from the held node.
    x = from;
    for (int i = 0; i < walk_steps && (x = successor_node(x)); i++)
        sum += x->item.amount;
    return sum;
}

double walk_std(const Multimap &map, Multimap::iterator from)
{
    double sum = 0;
    auto it = from;
    // The begin test must precede the decrement, since begin() cannot be stepped back.
    for (int i = 0; i < walk_steps && it != map.begin(); i++)
        sum += (--it)->first;
    it = from;
    // Here the step comes first, because from is a real element; the loop stops on reaching end()
    // and so never increments or reads it.
    for (int i = 0; i < walk_steps && ++it != map.end(); i++)
        sum += it->first;
    return sum;
}

// Times build alone. release runs with the clock paused and must leave things ready for another
// build from empty.
template <typename Build, typename Release>
void run_inserts(benchmark::State &state, const std::vector<double> &amounts, Build build,
                 Release release)
{
    for (auto _ : state) {
        build();
        state.PauseTiming();
        release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(amounts.size()));
}

void TreeInsertRandom_Ours(benchmark::State &state)
{
    const auto amounts = random_amounts(static_cast<size_t>(state.range(0)));
    bst_node *root = nullptr;
    std::vector<bst_node *> nodes;
    run_inserts(
        state, amounts, [&] { nodes = build_ours(root, amounts); }, [&] { release_nodes(nodes); });
}

void TreeInsertRandom_Std(benchmark::State &state)
{
    const auto amounts = random_amounts(static_cast<size_t>(state.range(0)));
    Multimap map;
    // The vector build_std returns is discarded inside the lambda, so freeing it is timed.
    run_inserts(
        state, amounts, [&] { build_std(map, amounts); }, [&] { map.clear(); });
}

void TreeInsertSorted_Ours(benchmark::State &state)
{
    auto amounts = random_amounts(static_cast<size_t>(state.range(0)));
    // Ascending input sends every insert down the whole right spine: 1,000 amounts pass 0 + 1 +
    // ... + 999 = 499,500 nodes.
    std::sort(amounts.begin(), amounts.end());
    bst_node *root = nullptr;
    std::vector<bst_node *> nodes;
    run_inserts(
        state, amounts, [&] { nodes = build_ours(root, amounts); }, [&] { release_nodes(nodes); });
}

void TreeInsertSorted_Std(benchmark::State &state)
{
    auto amounts = random_amounts(static_cast<size_t>(state.range(0)));
    // The multimap keeps each insert logarithmic even in this order.
    std::sort(amounts.begin(), amounts.end());
    Multimap map;
    run_inserts(
        state, amounts, [&] { build_std(map, amounts); }, [&] { map.clear(); });
}

void TreeWalk_Ours(benchmark::State &state)
{
    const auto amounts = random_amounts(static_cast<size_t>(state.range(0)));
    bst_node *root = nullptr;
    std::vector<bst_node *> nodes = build_ours(root, amounts);
    // Drawn before the loop so that choosing a start costs only an array read; iteration 4,097
    // reuses the first one.
    const auto starts = random_indices(4096, nodes.size());
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(walk_ours(nodes[starts[i++ % starts.size()]]));
    // Counts 2 * 16 = 32 steps an iteration, even for a start near either end, whose walk is
    // shorter.
    state.SetItemsProcessed(state.iterations() * 2 * walk_steps);
    release_nodes(nodes);
}

void TreeWalk_Std(benchmark::State &state)
{
    const auto amounts = random_amounts(static_cast<size_t>(state.range(0)));
    Multimap map;
    const auto held = build_std(map, amounts);
    const auto starts = random_indices(4096, held.size());
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(walk_std(map, held[starts[i++ % starts.size()]]));
    state.SetItemsProcessed(state.iterations() * 2 * walk_steps);
}

// The target workload: N random inserts, then a 16-step walk each way from
// N/16 random held nodes.
void TreeInsertThenWalk_Ours(benchmark::State &state)
{
    const auto amounts = random_amounts(static_cast<size_t>(state.range(0)));
    // The indices can be drawn before any build because each amount yields exactly one node. The +
    // 1 keeps the list non-empty below 16 amounts; 200,000 give 12,501 starts.
    const auto starts = random_indices(amounts.size() / 16 + 1, amounts.size());
    bst_node *root = nullptr;
    std::vector<bst_node *> nodes;
    for (auto _ : state) {
        nodes = build_ours(root, amounts);
        for (size_t s : starts)
            benchmark::DoNotOptimize(walk_ours(nodes[s]));
        state.PauseTiming();
        release_nodes(nodes);
        state.ResumeTiming();
    }
    // Items are inserts, so the time of the walks is spread over them.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(amounts.size()));
}

void TreeInsertThenWalk_Std(benchmark::State &state)
{
    const auto amounts = random_amounts(static_cast<size_t>(state.range(0)));
    const auto starts = random_indices(amounts.size() / 16 + 1, amounts.size());
    Multimap map;
    for (auto _ : state) {
        // held outlives map.clear(), but its iterators are not used after that. It is destroyed
        // once timing has resumed.
        const auto held = build_std(map, amounts);
        for (size_t s : starts)
            benchmark::DoNotOptimize(walk_std(map, held[s]));
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(amounts.size()));
}

void random_sizes(benchmark::internal::Benchmark *b)
{
    sizes(b, {1000, 10000, 100000, 1000000});
}

// Sorted insertion builds a chain: quadratic, so it stops at 16,000.
void sorted_sizes(benchmark::internal::Benchmark *b)
{
    sizes(b, {1000, 2000, 4000, 8000, 16000});
}

void target_size(benchmark::internal::Benchmark *b)
{
    sizes(b, {200000});
}

} // namespace

BENCHMARK(TreeInsertRandom_Ours)->Apply(random_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(TreeInsertRandom_Std)->Apply(random_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(TreeInsertSorted_Ours)->Apply(sorted_sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(TreeInsertSorted_Std)->Apply(sorted_sizes)->Unit(benchmark::kMicrosecond);
// No unit is set, so times show in the library's default nanoseconds, which suits a single short
// walk.
BENCHMARK(TreeWalk_Ours)->Apply(random_sizes);
BENCHMARK(TreeWalk_Std)->Apply(random_sizes);
BENCHMARK(TreeInsertThenWalk_Ours)->Apply(target_size)->Unit(benchmark::kMillisecond);
BENCHMARK(TreeInsertThenWalk_Std)->Apply(target_size)->Unit(benchmark::kMillisecond);
