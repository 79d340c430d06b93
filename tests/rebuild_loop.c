/* Registries built one after another, one by one, at once and on several
 * threads, for a leak checker (valgrind's memcheck in CI): everything an
 * earlier registry allocated must have been given back by initStation, so
 * nothing is lost. Exits 1 when a registry answers wrongly. */
#include "rain.h"

#include <stdio.h>
#include <stdlib.h>

enum { stations = 20000, rounds = 3 };

static char names[stations][16];
static const char *texts[stations];
static double amounts[stations];

static int registered_right(void)
{
    double amount = -1;
    return visitNearStations(texts[stations - 1], -1, &amount, NULL, NULL) == 1 &&
           amount == amounts[stations - 1];
}

int main(void)
{
    for (int i = 0; i < stations; i++) {
        snprintf(names[i], sizeof names[i], "S%d", i % (stations - 10)); /* a few repeated */
        texts[i] = names[i];
        amounts[i] = (double)((i * 7919) % 5003) / 10;
    }
    for (int round = 0; round < rounds; round++) {
        initStation();
        for (int i = 0; i < stations; i++)
            addStation(texts[i], amounts[i]);
        if (!registered_right())
            return 1;
        initStation();
        addStations(texts, amounts, stations / 2);
        addStations(texts + stations / 2, amounts + stations / 2, stations - stations / 2);
        if (!registered_right())
            return 1;
        initStation();
        addStationsInParallel(texts, amounts, stations, 4);
        if (!registered_right())
            return 1;
    }
    initStation();
    puts("every registry given back");
    return 0;
}
