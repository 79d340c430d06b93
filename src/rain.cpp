#include "rain.h"

#include "bst.h"
#include "hashtable.h"

#include <stdio.h>

/* The registry's one tree, ordered by amount; null when empty. */
static bst_node *rainFall;

void initStation(void)
{
    ht_init();
    bst_init(&rainFall);
}

void addStation(const char *name, double amount)
{
    bst_node *node = bst_insert(&rainFall, bst_item{name, amount});
    ht_insert(name, node);
}

static void print_neighbour(const bst_node *node)
{
    printf("    %s: amount of rain %g\n", node->item.name, node->item.amount);
}

void nearStations(const char *name, double range)
{
    bst_node *station = ht_search(name);
    if (!station) {
        fflush(stdout);
        fprintf(stderr, "No such station: %s\n", name);
        return;
    }
    const double amount = station->item.amount;
    printf("%s: amount of rain %g\n", name, amount);
    printf("Similar stations (range: %g)\n", range);

    /* Differences are always taken from the queried station, and "range >= d"
     * is false for NaN, so a NaN ends a walk. */
    for (bst_node *p = predecessor_node(station); p && range >= amount - p->item.amount;
         p = predecessor_node(p))
        print_neighbour(p);
    for (bst_node *s = successor_node(station); s && range >= s->item.amount - amount;
         s = successor_node(s))
        print_neighbour(s);
}
