/* Compiled as C: the public headers must stay usable from C. */
#include "bst.h"
#include "hashtable.h"
#include "rain.h"

#include <stdio.h>

/* Failed checks are only counted, so one failure does not stop the later ones. */
static int failures;

/* Counts the listed stations and adds up their differences. */
struct tally {
    int count;
    double differences;
};

/* The visitor gets its tally back through the untyped context pointer. Differences are signed: a
   station below the searched one adds a negative amount. */
static void count_station(const near_station *station, void *context)
{
    struct tally *t = context;
    t->count++;
    t->differences += station->difference;
}

static void expect(int condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        failures++;
    }
}

int main(void)
{
    /* Amounts held in doubles: where doubles are evaluated in a wider format
     * (x87), C gives a constant such as 150.13 that format's precision. */
    const double amount_j = 120.23, amount_b = 150.13, amount_a = 149.3;
    initStation();
    addStation("Station_J", amount_j);
    addStation("Station_B", amount_b);
    addStation("Station_A", amount_a);

    bst_node *b = ht_search("Station_B");
    expect(b != NULL && b->item.amount == amount_b, "Station_B is found by name");
    /* By amount the order is J 120.23, A 149.3, B 150.13, so B has A just below it and no
       successor. */
    expect(b != NULL && predecessor_node(b) == ht_search("Station_A"), "Station_A lies below");
    expect(b != NULL && successor_node(b) == NULL, "nothing lies above");
    expect(n == 3 && table[58] != NULL, "the table is visible from C");
    expect(dummy.name == NULL, "the not-found item is reset");
    struct tally t = {0, 0.0};
    double amount = 0.0;
    /* Within 1.0 of 150.13 only Station_A counts, at -0.83; Station_J is about 29.9 away. The &&
       chain makes the call run before its results are read. */
    expect(visitNearStations("Station_B", 1.0, &amount, count_station, &t) == 1 && t.count == 1 &&
               amount == amount_b && t.differences == (double)(amount_a - amount_b),
           "the report as data lists Station_A below");
    expect(visitNearStations("Station_X", 1.0, NULL, count_station, &t) == 0 && t.count == 1,
           "an unknown name visits nothing");
    struct tally nearest = {0, 0.0};
    /* The expected sum adds the nearer difference first, as the visits do, and the casts drop any
       wider precision, so == can hold. */
    expect(visitNearestStations("Station_B", 2, NULL, count_station, &nearest) == 1 &&
               nearest.count == 2 &&
               nearest.differences ==
                   (double)((double)(amount_a - amount_b) + (double)(amount_j - amount_b)),
           "the two nearest are Station_A, then Station_J");

    const char *names[] = {"North", "South"};
    const double amounts[] = {10.5, 11.0};
    addStations(names, amounts, 2);
    expect(n == 5 && ht_search("South") != NULL, "bulk registration from C");
    static const char text[] = "East\0Westerly";
    /* Offset 5 is Westerly, just past East and its terminator, so Westerly takes 3.0 and East 4.0. */
    const uint32_t offsets[] = {5, 0};
    const double more[] = {3.0, 4.0};
    addStationsFromText(text, offsets, more, 2, 1);
    /* The stored name points into text itself, so text must outlive the registration. */
    expect(n == 7 && ht_search("Westerly") != NULL &&
               ht_search("Westerly")->item.name == text + 5 &&
               ht_search("East")->item.amount == 4.0,
           "bulk registration of names in one text from C");
    const char *keys[] = {"South", "Station_Q", "Station_B"};
    /* The middle slot starts as b, so the check for NULL proves that a miss overwrites it. */
    bst_node *found[3] = {NULL, b, NULL};
    ht_search_batch(keys, 3, found);
    expect(found[0] == ht_search("South") && found[1] == NULL && found[2] == b,
           "a batch of lookups from C");
    nearStations("North", 1.0);
    /* Comparing with 0 keeps a large count from being cut down to a successful exit status. */
    return failures != 0;
}
