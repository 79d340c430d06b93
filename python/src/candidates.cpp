#include "candidates.h"

#include "chunks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

// Station i's name as a view: the texts lie one after the other, each after
// its index and before its NUL, so no strlen is needed.
std::string_view name_of(const StationSet &set, size_t i)
{
    const char *end = i + 1 < set.size() ? set.names[i + 1] - sizeof(uint32_t)
                                         : set.text.data() + set.text.size();
    return {set.names[i], static_cast<size_t>(end - set.names[i]) - 1};
}

// A text's length and its first 8 bytes (zeros past its end): two texts
// differ when these do, which most names asked and registered do.
struct Prefix {
    size_t size;
    uint64_t head;
    bool operator==(const Prefix &other) const = default;
};

Prefix prefix_of(std::string_view text)
{
    Prefix prefix{text.size(), 0};
    std::memcpy(&prefix.head, text.data(), std::min<size_t>(text.size(), sizeof prefix.head));
    return prefix;
}

// The prefix of station i's name. Past a name's NUL come the next station's
// index and name, at least 7 bytes in all: 8 bytes are read in one load but
// for the last name, and those past its end are masked off.
Prefix station_prefix(const StationSet &set, size_t i)
{
    const std::string_view name = name_of(set, i);
    if (i + 1 == set.size() || name.size() >= sizeof(uint64_t))
        return prefix_of(name);
    Prefix prefix{name.size(), 0};
    std::memcpy(&prefix.head, name.data(), sizeof prefix.head);
    const unsigned kept_bits = 8 * static_cast<unsigned>(name.size());
    prefix.head &= std::endian::native == std::endian::little ? (uint64_t{1} << kept_bits) - 1
                                                              : ~(~uint64_t{0} >> kept_bits);
    return prefix;
}

} // namespace

std::vector<uint32_t> stations_named(const StationSet &set,
                                     const std::vector<const char *> &queries, unsigned threads)
{
    std::vector<std::string_view> wanted(queries.begin(), queries.end());
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<Prefix> prefixes;
    for (const std::string_view query : wanted)
        prefixes.push_back(prefix_of(query));
    const unsigned chunks = chunk_count(set.size(), threads, 1 << 16);
    std::vector<std::vector<uint32_t>> found(chunks);
    for_chunks(set.size(), chunks, [&](size_t begin, size_t end, unsigned chunk) {
        for (size_t i = begin; i < end; i++) {
            const Prefix prefix = station_prefix(set, i);
            for (size_t q = 0; q < wanted.size(); q++)
                if (prefixes[q] == prefix && wanted[q] == name_of(set, i)) {
                    found[chunk].push_back(static_cast<uint32_t>(i));
                    break;
                }
        }
    });
    std::vector<uint32_t> named;
    for (const std::vector<uint32_t> &part : found)
        named.insert(named.end(), part.begin(), part.end());
    return named;
}

namespace {

// A station's place in the registry's order: by amount, then by station.
struct Place {
    double amount;
    uint32_t station;
    bool operator<(const Place &other) const
    {
        return amount < other.amount || (amount == other.amount && station < other.station);
    }
};

// The group's stations within the range of a named one's amount, or at it.
// The margin keeps every station that the rule's decimals or the registry's
// doubles may find within it: more cost a little, none is lost.
std::vector<uint32_t> within_range(const StationSet &set, std::span<const uint32_t> group,
                                   std::span<const uint32_t> named, double range)
{
    struct Span {
        double low, high;
    };
    std::vector<Span> spans;
    for (const uint32_t station : named) {
        const double at = set.amounts[station];
        const double margin = 1e-9 * (1 + std::fabs(at) + std::fabs(range));
        if (range + margin >= 0)
            spans.push_back({at - range - margin, at + range + margin});
    }
    std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.low < b.low; });
    std::vector<Span> joined;
    for (const Span span : spans)
        if (!joined.empty() && span.low <= joined.back().high)
            joined.back().high = std::max(joined.back().high, span.high);
        else
            joined.push_back(span);
    std::vector<uint32_t> kept;
    size_t next_named = 0;
    for (const uint32_t station : group) {
        const double amount = set.amounts[station];
        bool keep = next_named < named.size() && named[next_named] == station;
        next_named += keep;
        for (size_t s = 0; s < joined.size() && !keep; s++)
            keep = amount >= joined[s].low && amount <= joined[s].high;
        if (keep)
            kept.push_back(station);
    }
    return kept;
}

// Keeps the k stations nearest the named one on one side of it in the
// registry's order, from a pass over the group's stations in which, among
// equal amounts, each comes after the nearer ones: then only a station whose
// amount lies nearer than the farthest kept one can be nearer, which after
// the first k is rare, and the pass compares two amounts a station.
// nearer(a, b): place a is nearer than b.
template <typename Nearer> struct NearestSide {
    size_t k;
    double farthest; // the farthest amount kept once k are, else beyond every amount
    Nearer nearer;
    std::vector<Place> heap{}; // its top the farthest kept

    void keep(double amount, uint32_t station)
    {
        if (heap.size() == k)
            std::pop_heap(heap.begin(), heap.end(), nearer);
        else
            heap.emplace_back();
        heap.back() = Place{amount, station};
        std::push_heap(heap.begin(), heap.end(), nearer);
        if (heap.size() == k)
            farthest = heap.front().amount;
    }
};

template <typename Nearer> NearestSide(size_t, double, Nearer) -> NearestSide<Nearer>;

// Adds to kept the k stations just below the named one in the registry's
// order and the k just above it: the nearest any walk from it can take on
// either side. The group's stations are one run of increasing indices; k > 0.
void either_side(const StationSet &set, std::span<const uint32_t> group, size_t named_at, size_t k,
                 std::vector<uint32_t> &kept)
{
    const double *amounts = set.amounts.data() + group.front();
    const double at = amounts[named_at];
    const auto station = [&](size_t i) { return static_cast<uint32_t>(group.front() + i); };
    // Below: from the group's end, those after the named one below its amount.
    NearestSide below{k, -HUGE_VAL, [](const Place &a, const Place &b) { return b < a; }};
    for (size_t i = group.size(); i-- > named_at + 1;)
        if (amounts[i] < at && amounts[i] > below.farthest)
            below.keep(amounts[i], station(i));
    for (size_t i = named_at; i-- > 0;)
        if (amounts[i] <= at && amounts[i] > below.farthest)
            below.keep(amounts[i], station(i));
    // Above: from the group's start, those before the named one above its amount.
    NearestSide above{k, HUGE_VAL, [](const Place &a, const Place &b) { return a < b; }};
    for (size_t i = 0; i < named_at; i++)
        if (amounts[i] > at && amounts[i] < above.farthest)
            above.keep(amounts[i], station(i));
    for (size_t i = named_at + 1; i < group.size(); i++)
        if (amounts[i] >= at && amounts[i] < above.farthest)
            above.keep(amounts[i], station(i));
    for (const Place &place : below.heap)
        kept.push_back(place.station);
    for (const Place &place : above.heap)
        kept.push_back(place.station);
}

std::vector<uint32_t> nearest_either_side(const StationSet &set, std::span<const uint32_t> group,
                                          std::span<const uint32_t> named, size_t k)
{
    std::vector<uint32_t> kept(named.begin(), named.end());
    for (const uint32_t station : named) {
        if (k == 0)
            break;
        const size_t named_at = station - group.front();
        either_side(set, group, named_at, k, kept);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

} // namespace

std::vector<std::optional<std::vector<uint32_t>>>
report_candidates(const StationSet &set, const Groups &groups, std::span<const uint32_t> named,
                  const Ask &ask, unsigned threads)
{
    const size_t group_count = groups.starts.size() - 1;
    std::vector<std::optional<std::vector<uint32_t>>> kept(group_count);
    if (group_count < 2)
        return kept;
    for_chunks(
        group_count - 1, chunk_count(group_count - 1, threads, 8),
        [&](size_t begin, size_t end, unsigned) {
            for (size_t g = begin; g < end; g++) {
                const std::span<const uint32_t> group(groups.stations.data() + groups.starts[g],
                                                      groups.starts[g + 1] - groups.starts[g]);
                // The group's stations are one run of increasing indices.
                const auto first =
                    std::lower_bound(named.begin(), named.end(), group.empty() ? 0 : group.front());
                const auto last =
                    std::lower_bound(first, named.end(), group.empty() ? 0 : group.back() + 1);
                const std::span<const uint32_t> in_group(named.data() + (first - named.begin()),
                                                         static_cast<size_t>(last - first));
                // For the k nearest, a pass a named station, while the
                // stations kept stay few next to the group's.
                const size_t most_nearest =
                    group.size() / 32 / std::max<size_t>(in_group.size(), 1);
                if (!ask.nearest)
                    kept[g] = within_range(set, group, in_group, ask.range.value);
                else if (*ask.nearest < most_nearest)
                    kept[g] = nearest_either_side(set, group, in_group, *ask.nearest);
            }
        });
    return kept;
}
