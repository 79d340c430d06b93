#include "rain.h"

#include "bst.h"
#include "hashtable.h"
#include "rain_nodes.h"
#include "registry.h"

#include <float.h>
#include <math.h>
#include <stdio.h>

bst_node *registry::rainFall;
bool registry::holdsNaN;

using registry::holdsNaN;
using registry::rainFall;

void initStation(void)
{
    ht_init();
    registry::release_nodes();
    bst_init(&rainFall);
    holdsNaN = false;
}

void addStation(const char *name, double amount)
{
    bst_node *node = registry::insert_station(name, amount);
    ht_insert(name, node);
    holdsNaN = holdsNaN || isnan(amount);
}

/* ---- The report ---- */

#if FLT_EVAL_METHOD == 0
/* a - b as a double, rounded once. */
static double difference(double a, double b)
{
    return a - b;
}
#else
/* a - b as a double, rounded once, where doubles are evaluated in a wider
 * format (x87): the stores round to double. Rounded first to the wider
 * format, a difference can land exactly halfway between two doubles that the
 * exact one is not halfway between; the first rounding's error, found exactly
 * (|x| >= |y|), says which way the exact difference lies. */
static double difference(double a, double b)
{
    const bool a_larger = (a < 0 ? -a : a) >= (b < 0 ? -b : b);
    const long double x = a_larger ? a : -b, y = a_larger ? -b : a;
    const volatile long double sum = x + y, error = y - (sum - x);
    const volatile double rounded = static_cast<double>(sum);
    if (error == 0 || !(rounded - rounded == 0)) /* exact, or beyond the doubles */
        return rounded;
    const volatile long double other = 2 * sum - rounded;
    const volatile double other_double = static_cast<double>(other);
    if (other_double != other || other_double == rounded) /* sum is no midpoint */
        return rounded;
    return (error > 0) == (other_double > rounded) ? other_double : rounded;
}
#endif

static void visit_node(const bst_node *node, double from, near_station_visit *visit, void *context)
{
    const near_station station{node->item.name, node->item.amount,
                               difference(node->item.amount, from)};
    visit(&station, context);
}

/* The named station's node, its amount stored in *amount unless amount is
 * null; null, storing nothing, for a name never registered. */
static bst_node *queried_station(const char *name, double *amount)
{
    bst_node *station = ht_search(name);
    if (station && amount)
        *amount = station->item.amount;
    return station;
}

int visitNearStations(const char *name, double range, double *amount, near_station_visit *visit,
                      void *context)
{
    bst_node *station = queried_station(name, amount);
    if (!station)
        return 0;
    const double from = station->item.amount;
    /* Differences are always taken from the queried station, and "range >= d"
     * is false for NaN, so a NaN ends a walk. */
    bst_walk lower, upper;
    bst_walk_start(&lower, station, 1);
    for (bst_node *p = bst_walk_next(&lower); p && range >= difference(from, p->item.amount);
         p = bst_walk_next(&lower))
        visit_node(p, from, visit, context);
    bst_walk_start(&upper, station, 0);
    for (bst_node *s = bst_walk_next(&upper); s && range >= difference(s->item.amount, from);
         s = bst_walk_next(&upper))
        visit_node(s, from, visit, context);
    return 1;
}

/* ---- The k nearest ---- */

/* One side of the walk from the queried station: its next station, and that
 * station's distance, or null once the side has ended. */
struct nearest_side {
    bst_walk walk;
    bst_node *next;
    double distance;
};

/* Moves the side to its walk's next node, ending it when there is none or its
 * distance is NaN (sign is -1 below the queried amount, 1 above). */
static void advance_side(nearest_side *side, double from, double sign)
{
    bst_node *node = bst_walk_next(&side->walk);
    side->next = node;
    if (node) {
        side->distance = sign * difference(node->item.amount, from);
        if (isnan(side->distance))
            side->next = NULL;
    }
}

int visitNearestStations(const char *name, size_t k, double *amount, near_station_visit *visit,
                         void *context)
{
    bst_node *station = queried_station(name, amount);
    if (!station)
        return 0;
    const double from = station->item.amount;
    nearest_side lower, upper;
    bst_walk_start(&lower.walk, station, 1);
    bst_walk_start(&upper.walk, station, 0);
    advance_side(&lower, from, -1);
    advance_side(&upper, from, 1);
    for (size_t listed = 0; listed < k && (lower.next || upper.next); listed++) {
        /* The lower side wins ties, so equal amounts come out in tree order. */
        if (lower.next && (!upper.next || lower.distance <= upper.distance)) {
            visit_node(lower.next, from, visit, context);
            advance_side(&lower, from, -1);
        } else {
            visit_node(upper.next, from, visit, context);
            advance_side(&upper, from, 1);
        }
    }
    return 1;
}

/* The printed report's first two lines come before its first neighbour, or
 * at the end when there is none. */
struct printed_report {
    const char *name;
    double range, amount;
    bool started;
};

static void start_report(printed_report *report)
{
    printf("%s: amount of rain %g\n", report->name, report->amount);
    printf("Similar stations (range: %g)\n", report->range);
    report->started = true;
}

static void print_neighbour(const near_station *station, void *context)
{
    auto *report = static_cast<printed_report *>(context);
    if (!report->started)
        start_report(report);
    printf("    %s: amount of rain %g\n", station->name, station->amount);
}

void nearStations(const char *name, double range)
{
    printed_report report{name, range, 0.0, false};
    if (!visitNearStations(name, range, &report.amount, print_neighbour, &report)) {
        fflush(stdout);
        fprintf(stderr, "No such station: %s\n", name);
        return;
    }
    if (!report.started)
        start_report(&report);
}
