#include "answers.h"

#include "chunks.h"
#include "report_walk.h"

#include <tessarn/bst.h>
#include <tessarn/hashtable.h>

#include <algorithm>
#include <cmath>

Decimal range_decimal(double range)
{
    Decimal number{0, 0, 0};
    parse_decimal(shortest(range), '.', number);
    return number;
}

namespace {

constexpr double powers_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The difference as the report program writes it, read back: a whole number
// of units over a power of ten is one correctly rounded division, the double
// the decimal text reads as.
double difference_of(const Neighbour &n, const Rule &rule)
{
    if (!rule.scale.exact())
        return n.difference;
    return static_cast<double>(n.difference_units) / powers_of_ten[rule.scale.places];
}

void answer_station(bst_node *station, const Rule &rule, const Ask &ask, Answers &answers)
{
    const size_t before = answers.station.size();
    const auto add = [&](const Neighbour &n) {
        answers.station.push_back(StationSet::index_of(n.name));
        answers.difference.push_back(difference_of(n, rule));
    };
    if (ask.nearest)
        walk_nearest(station, rule, *ask.nearest, ask.limited, add);
    else
        walk_report_to(station, rule, add);
    // A report that lists nobody keeps a row, so a join on query keeps it.
    if (answers.station.size() == before) {
        answers.station.push_back(-1);
        answers.difference.push_back(std::nan(""));
    }
    answers.query.push_back(StationSet::index_of(station->item.name));
    answers.rows.push_back(static_cast<int64_t>(answers.station.size() - before));
}

} // namespace

namespace {

// The stations to report: those the queries name, in their order, or the last
// row of each name of the listed stations, in the order of the first rows.
std::vector<bst_node *> reported_stations(const StationSet &set, std::span<const uint32_t> listed,
                                          const std::vector<const char *> *queries,
                                          std::vector<char> &seen)
{
    std::vector<bst_node *> found;
    if (queries) {
        found.resize(queries->size());
        ht_search_batch(queries->data(), queries->size(), found.data());
        found.erase(std::remove(found.begin(), found.end(), nullptr), found.end());
        return found;
    }
    std::vector<const char *> names(listed.size());
    for (size_t i = 0; i < listed.size(); i++)
        names[i] = set.names[listed[i]];
    found.resize(listed.size());
    ht_search_batch(names.data(), names.size(), found.data());
    size_t kept = 0;
    for (bst_node *station : found) {
        char &reported = seen[StationSet::index_of(station->item.name)];
        if (!reported) {
            reported = 1;
            found[kept++] = station;
        }
    }
    found.resize(kept);
    for (bst_node *station : found)
        seen[StationSet::index_of(station->item.name)] = 0;
    return found;
}

void append(Answers &to, const Answers &part)
{
    to.query.insert(to.query.end(), part.query.begin(), part.query.end());
    to.rows.insert(to.rows.end(), part.rows.begin(), part.rows.end());
    to.station.insert(to.station.end(), part.station.begin(), part.station.end());
    to.difference.insert(to.difference.end(), part.difference.begin(), part.difference.end());
}

} // namespace

void answer_group(const StationSet &set, std::span<const uint32_t> listed, const Rule &rule,
                  const Ask &ask, const std::vector<const char *> *queries, std::vector<char> &seen,
                  unsigned threads, Answers &answers)
{
    const std::vector<bst_node *> stations = reported_stations(set, listed, queries, seen);
    // The walks only read the registry: each thread answers a run of the
    // stations, and the runs' rows are joined in order.
    const unsigned chunks = chunk_count(stations.size(), threads, 2048);
    if (chunks == 1) {
        for (bst_node *station : stations)
            answer_station(station, rule, ask, answers);
        return;
    }
    std::vector<Answers> parts(chunks);
    for_chunks(stations.size(), chunks, [&](size_t begin, size_t end, unsigned chunk) {
        for (size_t i = begin; i < end; i++)
            answer_station(stations[i], rule, ask, parts[chunk]);
    });
    for (const Answers &part : parts)
        append(answers, part);
}
