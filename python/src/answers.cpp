#include "answers.h"

#include <tessarn/bst.h>
#include <tessarn/hashtable.h>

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

void answer_station(bst_node *station, const Rule &rule, const Ask &ask, int64_t group,
                    Answers &answers)
{
    const int64_t query = StationSet::index_of(station->item.name);
    const size_t before = answers.station.size();
    const auto add = [&](const Neighbour &n) {
        answers.group.push_back(group);
        answers.query.push_back(query);
        answers.station.push_back(StationSet::index_of(n.name));
        answers.difference.push_back(difference_of(n, rule));
    };
    if (ask.nearest)
        walk_nearest(station, rule, *ask.nearest, ask.limited, add);
    else
        walk_report(station, rule, add);
    // A report that lists nobody keeps a row, so a join on query keeps it.
    if (answers.station.size() == before) {
        answers.group.push_back(group);
        answers.query.push_back(query);
        answers.station.push_back(-1);
        answers.difference.push_back(std::nan(""));
    }
}

} // namespace

void answer_group(const StationSet &set, std::span<const uint32_t> listed, const Rule &rule,
                  const Ask &ask, const std::vector<const char *> *queries, int64_t group,
                  std::vector<char> &seen, Answers &answers)
{
    if (queries) {
        std::vector<bst_node *> found(queries->size());
        ht_search_batch(queries->data(), queries->size(), found.data());
        for (bst_node *station : found)
            if (station)
                answer_station(station, rule, ask, group, answers);
        return;
    }
    std::vector<bst_node *> found(listed.size());
    std::vector<const char *> names(listed.size());
    for (size_t i = 0; i < listed.size(); i++)
        names[i] = set.names[listed[i]];
    ht_search_batch(names.data(), names.size(), found.data());
    for (bst_node *station : found) {
        const uint32_t last_row = StationSet::index_of(station->item.name);
        if (!seen[last_row]) {
            seen[last_row] = 1;
            answer_station(station, rule, ask, group, answers);
        }
    }
    for (bst_node *station : found)
        seen[StationSet::index_of(station->item.name)] = 0;
}
