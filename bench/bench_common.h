// Inputs shared by the benchmarks: fixed seeds, so every run measures the same work.
#pragma once

#include "bst.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

inline std::vector<double> random_amounts(size_t count, unsigned seed = 42)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> amount(0.0, static_cast<double>(count));
    std::vector<double> amounts(count);
    for (double &a : amounts)
        a = amount(rng);
    return amounts;
}

inline std::vector<size_t> random_indices(size_t count, size_t bound, unsigned seed = 7)
{
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<size_t> index(0, bound - 1);
    std::vector<size_t> indices(count);
    for (size_t &i : indices)
        i = index(rng);
    return indices;
}

inline std::vector<std::string> station_names(size_t count, const char *prefix = "Station_")
{
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; i++)
        names.push_back(prefix + std::to_string(i));
    return names;
}

// The tree never releases its nodes; a benchmark that builds many trees
// releases the nodes it was handed, outside the timed region.
inline void release_nodes(std::vector<bst_node *> &nodes)
{
    for (bst_node *node : nodes)
        std::free(node);
    nodes.clear();
}

// Registers the wanted sizes, capped by the environment variable
// TESSARN_BENCH_MAX_N: CI sets it small to run every benchmark once, cheaply.
inline void sizes(benchmark::internal::Benchmark *b, std::initializer_list<int64_t> wanted)
{
    const char *cap_text = std::getenv("TESSARN_BENCH_MAX_N");
    const int64_t cap = cap_text ? std::max<int64_t>(1, std::atoll(cap_text)) : INT64_MAX;
    bool any = false;
    for (int64_t n : wanted)
        if (n <= cap) {
            b->Arg(n);
            any = true;
        }
    if (!any)
        b->Arg(cap);
}
