// The K nearest stations of a report, compared as the report's rule compares
// amounts: in whole units of the file's decimals, else as the registry does.
#include "report.h"

#include <tessarn/bst.h>
#include <tessarn/rain.h>

#include <cmath>

namespace {

// One side of the walk from the queried station: its next station and that
// station's distance in units, or a null next once the side has ended.
struct Side {
    bst_walk walk;
    bst_node *next;
    int64_t distance;
};

// The walk of visitNearestStations in units of the rule's decimals, each side
// ending at the first station beyond the range when there is one.
template <typename Callback>
void nearest_in_units(bst_node *station, size_t k, const Rule &rule, bool limited,
                      const Callback &visit)
{
    const int64_t from = rule.scale.units(station->item.amount);
    const auto advance = [&](Side &side, int64_t sign) {
        bst_node *node = bst_walk_next(&side.walk);
        side.next = node;
        if (node) {
            side.distance = sign * (rule.scale.units(node->item.amount) - from);
            if (limited && side.distance > rule.range_units)
                side.next = nullptr;
        }
    };
    Side lower, upper;
    bst_walk_start(&lower.walk, station, 1);
    bst_walk_start(&upper.walk, station, 0);
    advance(lower, -1);
    advance(upper, 1);
    for (size_t listed = 0; listed < k && (lower.next || upper.next); listed++) {
        // The lower side wins ties, so equal amounts come out in tree order.
        const bool down = lower.next && (!upper.next || lower.distance <= upper.distance);
        Side &side = down ? lower : upper;
        bst_node *node = side.next;
        visit(Neighbour{node->item.name, node->item.amount,
                        node->item.amount - station->item.amount,
                        down ? -side.distance : side.distance});
        advance(side, down ? -1 : 1);
    }
}

// The registry's walk, keeping the stations within the range when there is
// one: they come nearest first, so those beyond it are all at the end.
struct BinaryNearest {
    const Rule &rule;
    bool limited;
    const std::function<void(const Neighbour &)> &visit;
};

void visit_binary_nearest(const near_station *station, void *context)
{
    const auto &walk = *static_cast<const BinaryNearest *>(context);
    if (!walk.limited || walk.rule.range >= std::fabs(station->difference))
        walk.visit(Neighbour{station->name, station->amount, station->difference, 0});
}

} // namespace

void walk_nearest(bst_node *station, const Rule &rule, size_t k, bool limited,
                  const std::function<void(const Neighbour &)> &visit)
{
    if (rule.scale.exact()) {
        nearest_in_units(station, k, rule, limited, visit);
        return;
    }
    BinaryNearest walk{rule, limited, visit};
    visitNearestStations(station->item.name, k, nullptr, visit_binary_nearest, &walk);
}
