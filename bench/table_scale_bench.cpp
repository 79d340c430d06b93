// Lookups in big name tables (10^5 to 10^7 keys) against the hash maps a
// user would pick: std::unordered_map with a transparent hash, and, where
// they are installed, absl::flat_hash_map and boost::unordered_flat_map.
// Every peer is handed the same const char * in the same pre-drawn random
// order; none builds a std::string to look up.
#include "bench_common.h"
#include "hashtable.h"
#include "table_check.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if TESSARN_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif
#if TESSARN_HAVE_BOOST
#include <boost/unordered/unordered_flat_map.hpp>
#endif

namespace {

bst_node *value_for(size_t i)
{
    return reinterpret_cast<bst_node *>(i * 64 + 64);
}

// The two shapes of names: a national network's 11-byte identifiers
// (UKMO0001234), and random 16-byte names of letters and digits.
enum class Shape { identifiers, random16 };

std::string random_name(std::mt19937_64 &rng)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(16, ' ');
    for (char &c : name)
        c = alphabet[rng() % (sizeof alphabet - 1)];
    return name;
}

// count names of the shape; absent ones share it but are never inserted.
std::vector<std::string> names_of(Shape shape, size_t count, bool absent)
{
    std::vector<std::string> names;
    names.reserve(count);
    if (shape == Shape::identifiers) {
        for (size_t i = 0; i < count; i++) {
            std::string id = station_identifier(i);
            if (absent)
                id[3] = 'X'; // UKMX0001234: same length, another network
            names.push_back(std::move(id));
        }
    } else {
        std::mt19937_64 rng(absent ? 99 : 17);
        for (size_t i = 0; i < count; i++)
            names.push_back(random_name(rng));
    }
    return names;
}

constexpr size_t lookups = size_t{1} << 20;

// The keys of one table and its probes, kept while consecutive benchmarks
// use the same size and shape.
struct Workload {
    Shape shape{};
    size_t count = 0;
    std::vector<std::string> keys;
    std::vector<std::string> absent;
    std::vector<const char *> present_order, absent_order;
};

const Workload &workload(Shape shape, size_t count)
{
    static Workload w;
    if (w.count == count && w.shape == shape && !w.keys.empty())
        return w;
    w = Workload{};
    w.shape = shape;
    w.count = count;
    w.keys = names_of(shape, count, false);
    // Random 16-byte names could repeat: drop the rare duplicates.
    if (shape == Shape::random16) {
        std::unordered_map<std::string_view, bool> seen;
        std::vector<std::string> unique;
        for (std::string &k : w.keys)
            if (seen.emplace(k, true).second)
                unique.push_back(std::move(k));
        w.keys = std::move(unique);
    }
    w.absent = names_of(shape, std::min(count, lookups), true);
    for (size_t i : random_indices(lookups, w.keys.size(), 7))
        w.present_order.push_back(w.keys[i].c_str());
    for (size_t i : random_indices(lookups, w.absent.size(), 11))
        w.absent_order.push_back(w.absent[i].c_str());
    return w;
}

// One built table at a time: building another releases the one before.
std::function<void()> release_current;

void replace_current(std::function<void()> release)
{
    if (release_current)
        release_current();
    release_current = std::move(release);
}

struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept
    {
        return std::hash<std::string_view>{}(s);
    }
};

struct TransparentEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// A peer: builds its table from a workload's keys once, then answers lookups
// through the string view type its hash takes.
template <typename Map, typename View = std::string_view> struct MapPeer {
    static Map *built(const Workload &w)
    {
        static std::unique_ptr<Map> map;
        static const Workload *of = nullptr;
        static size_t of_count = 0;
        static Shape of_shape{};
        if (!map || of != &w || of_count != w.count || of_shape != w.shape) {
            replace_current([] { map.reset(); });
            map = std::make_unique<Map>();
            map->reserve(w.keys.size());
            for (size_t i = 0; i < w.keys.size(); i++)
                map->emplace(w.keys[i], value_for(i));
            of = &w;
            of_count = w.count;
            of_shape = w.shape;
        }
        return map.get();
    }
    static bst_node *find(const Map &map, const char *key)
    {
        const auto found = map.find(View(key));
        return found == map.end() ? nullptr : found->second;
    }
};

using StdMap =
    MapPeer<std::unordered_map<std::string, bst_node *, TransparentHash, TransparentEqual>>;

struct OursPeer {
    static bool built(const Workload &w)
    {
        static size_t of_count = 0;
        static Shape of_shape{};
        static bool filled = false;
        if (!filled || of_count != w.count || of_shape != w.shape) {
            replace_current([] {
                clear_table();
                filled = false;
            });
            ht_init();
            std::vector<ht_pair> pairs(w.keys.size());
            for (size_t i = 0; i < w.keys.size(); i++)
                pairs[i] = ht_pair{w.keys[i].c_str(), value_for(i)};
            ht_insert_new_batch(pairs.data(), pairs.size(), 8);
            filled = true;
            of_count = w.count;
            of_shape = w.shape;
        }
        return filled;
    }
};

template <typename Find>
void time_lookups(benchmark::State &state, const std::vector<const char *> &order, Find find)
{
    for (auto _ : state)
        for (const char *key : order)
            benchmark::DoNotOptimize(find(key));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}

const std::vector<const char *> &order_of(const Workload &w, bool present)
{
    return present ? w.present_order : w.absent_order;
}

template <Shape shape, bool present> void TableScale_Ours(benchmark::State &state)
{
    const Workload &w = workload(shape, static_cast<size_t>(state.range(0)));
    OursPeer::built(w);
    time_lookups(state, order_of(w, present), [](const char *key) { return ht_search(key); });
}

template <typename Peer, Shape shape, bool present> void TableScale_Map(benchmark::State &state)
{
    const Workload &w = workload(shape, static_cast<size_t>(state.range(0)));
    const auto *map = Peer::built(w);
    time_lookups(state, order_of(w, present),
                 [map](const char *key) { return Peer::find(*map, key); });
}

void scale_sizes(benchmark::internal::Benchmark *b)
{
    sizes(b, {100000, 1000000, 10000000});
}

} // namespace

// Names: TableScale_<peer>/<shape>/<present|absent>/<keys>. For each shape and
// presence the peers run one after another, each size in turn.
#define TESSARN_SCALE_OURS(shape, presence, present)                                               \
    BENCHMARK(TableScale_Ours<Shape::shape, present>)                                              \
        ->Name("TableScale_Ours/" #shape "/" presence)                                             \
        ->Apply(scale_sizes)
#define TESSARN_SCALE_MAP(peer, Map, shape, presence, present)                                     \
    BENCHMARK(TableScale_Map<Map, Shape::shape, present>)                                          \
        ->Name("TableScale_" #peer "/" #shape "/" presence)                                        \
        ->Apply(scale_sizes)

#if TESSARN_HAVE_ABSL
using AbslMap = MapPeer<absl::flat_hash_map<std::string, bst_node *>, absl::string_view>;
#define TESSARN_SCALE_ABSL(shape, presence, present)                                               \
    TESSARN_SCALE_MAP(Absl, AbslMap, shape, presence, present)
#else
#define TESSARN_SCALE_ABSL(shape, presence, present) static_assert(true)
#endif
#if TESSARN_HAVE_BOOST
using BoostMap =
    MapPeer<boost::unordered_flat_map<std::string, bst_node *, TransparentHash, TransparentEqual>>;
#define TESSARN_SCALE_BOOST(shape, presence, present)                                              \
    TESSARN_SCALE_MAP(Boost, BoostMap, shape, presence, present)
#else
#define TESSARN_SCALE_BOOST(shape, presence, present) static_assert(true)
#endif

#define TESSARN_SCALE_SET(shape, presence, present)                                                \
    TESSARN_SCALE_OURS(shape, presence, present);                                                  \
    TESSARN_SCALE_MAP(Std, StdMap, shape, presence, present);                                      \
    TESSARN_SCALE_ABSL(shape, presence, present);                                                  \
    TESSARN_SCALE_BOOST(shape, presence, present)

TESSARN_SCALE_SET(identifiers, "present", true);
TESSARN_SCALE_SET(identifiers, "absent", false);
TESSARN_SCALE_SET(random16, "present", true);
TESSARN_SCALE_SET(random16, "absent", false);
