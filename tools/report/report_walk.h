// The report's walk for any callback, called directly rather than through a
// std::function: a dry day's report calls it a million times.
#pragma once

#include "report.h"

#include <tessarn/bst.h>
#include <tessarn/rain.h>

#include <cstdint>

// Walks from station toward lower amounts (sign -1) or higher ones (1) while
// the distance in units, sign times (neighbour minus station), stays in range.
template <typename Callback>
void walk_in_units(bst_node *station, int sign, const Rule &rule, const Callback &visit)
{
    const int64_t from = rule.scale.units(station->item.amount);
    double last = station->item.amount;
    int64_t difference = 0;
    bst_walk walk;
    bst_walk_start(&walk, station, sign < 0);
    for (bst_node *p = bst_walk_next(&walk); p; p = bst_walk_next(&walk)) {
        // Equal amounts (0 and -0 too) have equal units: a run is converted once.
        if (p->item.amount != last) {
            last = p->item.amount;
            difference = rule.scale.units(last) - from;
        }
        if (sign * difference > rule.range_units)
            return;
        visit(Neighbour{p->item.name, p->item.amount, p->item.amount - station->item.amount,
                        difference});
    }
}

template <typename Callback> void visit_binary(const near_station *station, void *context)
{
    (*static_cast<const Callback *>(context))(
        Neighbour{station->name, station->amount, station->difference, 0});
}

// walk_report for any callback.
template <typename Callback>
void walk_report_to(bst_node *station, const Rule &rule, const Callback &visit)
{
    if (lists_nobody(rule))
        return; // not even a first step, which is a cache miss in a large registry
    if (!rule.scale.exact()) {
        visitNearStations(station->item.name, rule.range, nullptr, visit_binary<Callback>,
                          const_cast<Callback *>(&visit));
        return;
    }
    walk_in_units(station, -1, rule, visit);
    walk_in_units(station, 1, rule, visit);
}
