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

// An 11-byte station identifier, as national networks number their stations.
inline std::string station_identifier(size_t i)
{
    char text[32];
    std::snprintf(text, sizeof text, "UKMO%07zu", i);
    return text;
}

// A station name of exactly `length` bytes and a realistic shape: text cut
// from a list of real station names, ended by two base-36 digits that make
// names 0 to 1295 distinct (a 2-byte name is those digits alone, like an ID).
inline std::string shaped_name(size_t i, size_t length)
{
    static const std::string places =
        "Aberdeen Dyce Airport;Lerwick;Kinloss;Eskdalemuir;Valley, Anglesey;Shawbury;"
        "Wattisham;Heathrow;Camborne;Hurn;Aldergrove;Stornoway;Glasgow Bishopton;Braemar;"
        "Oxford Radcliffe;Durham;Sheffield;Armagh;Ballypatrick Forest;Cwmystwyth;Tiree;";
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name;
    for (size_t at = (i * 37) % places.size(); name.size() + 2 < length;
         at = (at + 1) % places.size())
        name += places[at];
    name += digits[(i / 36) % 36];
    name += digits[i % 36];
    return name;
}

inline std::vector<std::string> shaped_names(size_t count, size_t length, size_t first = 0)
{
    std::vector<std::string> names;
    for (size_t i = first; i < first + count; i++)
        names.push_back(shaped_name(i, length));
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
