/* Compiled as C: the public headers must stay usable from C. */
#include "bst.h"
#include "hashtable.h"
#include "rain.h"

#include <stdio.h>

static int failures;

static void expect(int condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        failures++;
    }
}

int main(void)
{
    initStation();
    addStation("Station_J", 120.23);
    addStation("Station_B", 150.13);
    addStation("Station_A", 149.3);

    bst_node *b = ht_search("Station_B");
    expect(b != NULL && b->item.amount == 150.13, "Station_B is found by name");
    expect(b != NULL && predecessor_node(b) == ht_search("Station_A"), "Station_A lies below");
    expect(b != NULL && successor_node(b) == NULL, "nothing lies above");
    expect(n == 3 && table[58] != NULL, "the table is visible from C");
    expect(dummy.name == NULL, "the not-found item is reset");
    nearStations("Station_B", 1.0);
    return failures != 0;
}
