/* Station registry: stations (a name and an amount of rain) kept in one
 * ordered tree by amount and in the name table by name, and the similarity
 * report that walks outward from a named station.
 *
 * Ownership: the tree refers to the caller's name text without copying it
 * (the table keeps its own copy), so the caller of addStation keeps the text
 * alive, unchanged, as long as the registry is used. A loader that reads every
 * line into one reused buffer and registers that buffer gets every station
 * reported under whatever the buffer last held: give each name its own text.
 *
 * Memory: the registry allocates its tree nodes itself (a bulk call's in one
 * array), and the table its records and key copies; initStation gives back
 * everything the registry before it allocated, so a process may build
 * registries one after another any number of times in the memory of the
 * largest. Of the pages of arrays under 2 MiB, up to 4 MiB in all stay
 * mapped for the next registry's arrays, so that building a small registry
 * again maps and unmaps nothing. Nothing else is released during a run.
 *
 * Null references: every name must be a NUL-terminated text, never null; a
 * null name is not allowed and is not checked.
 *
 * Global names: linking the library defines the name table's globals table
 * and n (hashtable.h) and the tree's not-found item dummy (bst.h), besides the
 * functions of the three headers. A program that defines a global of one of
 * those names itself fails to link. The registry's own tree is private.
 *
 * Allocation failure: writes "out of memory: <what>" to standard error, after
 * flushing standard output, and ends the process with a non-zero status. */
#ifndef TESSARN_RAIN_H
#define TESSARN_RAIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Empties the name table, then the tree, giving back every tree node, table
 * record, key copy and index that the registry allocated since the last
 * initStation: node references and the table's key texts handed out before
 * are no longer valid. It costs a step for each block of nodes or records,
 * not for each station. Comes before every other registry operation. */
void initStation(void);

/* Registers a station: inserts {name, amount} into the tree, in a node the
 * registry allocates and initStation releases, then stores the new node
 * under name in the name table. Registering a name again adds a
 * second node; the table then refers to the newer one, and the older one
 * stays in the tree, where a report can list it as a neighbour. */
void addStation(const char *name, double amount);

/* Registers count stations, names[i] with amounts[i], with a result that no
 * registry, tree or table operation can tell from calling addStation for each
 * i in order: the same reports, the same in-order sequence, the same node for
 * search_node and the tree's item queries at every amount, the same table
 * records in the same order, the newest row of a repeated name in the table,
 * equal amounts listed in registration order, and later addStation calls
 * placed alike. Only the raw links differ, so a NaN key, which compares equal
 * to every node and stops search_node at the root, can find another node.
 *
 * It is faster for many stations. Into an empty registry the rows are sorted
 * and linked in place in linear time, for sorted rows and long runs of equal
 * amounts alike; the tree is about log2(distinct amounts) deep above each run,
 * so a later addStation of a registered amount walks its own run and about
 * 2*log2(distinct amounts) other nodes. Into a filled registry the rows are
 * inserted in an order that keeps the tree shallow, and a run of k equal
 * amounts costs k*k/2 tree steps. With a NaN among the rows or in the
 * registry they are inserted in row order. Names new to an empty table are
 * stored without a search. Every names[i] is referred to as by addStation.
 * The nodes of one call into an empty registry share one allocation, kept
 * until initStation; they lie in it in the tree's order (up to 2^32 of them:
 * a larger call's lie in row order), so a walk over neighbours reads them one
 * after another. count 0 does nothing.
 * Runs on the calling thread alone: addStationsInParallel(names, amounts,
 * count, 1). */
void addStations(const char *const *names, const double *amounts, size_t count);

/* addStations on up to `threads` threads (0 or 1: the calling thread alone),
 * for the sorting, linking and name steps of a large batch, and on up to
 * four of them to fault in the pages of its large arrays. The result is
 * the same for every thread count, down to the tree's links and the table's
 * records: only the time differs. The threads are POSIX threads that end
 * before the call returns; the registry starts none anywhere else. Small
 * batches use fewer threads than allowed, as a thread costs more than it
 * saves there. The caller must not use the registry from another thread
 * meanwhile; names and amounts are only read. */
void addStationsInParallel(const char *const *names, const double *amounts, size_t count,
                           unsigned threads);

/* addStationsInParallel for names that lie in one text: names[i] is text +
 * name_offsets[i], each offset counted in bytes from the text's start (each
 * name ended by its NUL; names may repeat, share bytes or lie in any order).
 * The same result as addStationsInParallel with those names: half the bytes
 * a row of its name array, which at millions of stations is held at the
 * peak of the call, for a text of up to 4 GiB. */
void addStationsFromText(const char *text, const uint32_t *name_offsets, const double *amounts,
                         size_t count, unsigned threads);

/* One station of a report, as visitNearStations hands it out. */
typedef struct near_station {
    const char *name; /* the text registered with the station */
    double amount;
    double difference; /* amount minus the queried station's amount */
} near_station;

/* Called once for each listed station; context is the caller's. */
typedef void near_station_visit(const near_station *station, void *context);

/* The report as data. Finds the named station and, if amount is not null,
 * stores its amount in *amount; then calls visit for each station that
 * nearStations lists, in the same order: the lower neighbours from the
 * nearest outward, then the higher ones from the nearest outward, each walk
 * going on while the distance from the named station's amount (its amount
 * minus a lower one's, a higher one's minus its) is at most range (inclusive;
 * a NaN distance or range ends a walk). A negative range lists nobody.
 *
 * Returns 1 when the name is registered, 0 when it is not; then nothing is
 * stored, visit is never called and nothing is printed. The station passed to
 * visit lives only during the call; its name is the registered text. visit
 * must not register stations. */
int visitNearStations(const char *name, double range, double *amount, near_station_visit *visit,
                      void *context);

/* The k nearest stations as data. Finds the named station and, if amount is
 * not null, stores its amount in *amount; then calls visit for the k
 * registered stations other than the named one whose distance from its amount
 * (as visitNearStations measures it: its amount minus a lower one's, a higher
 * one's minus its) is smallest, nearest first. It walks from the named
 * station's node to its predecessors and successors in turn, at each step
 * taking the side whose next station is nearer, the lower side first at equal
 * distance: stations of equal amount keep the report's order, the
 * earlier-registered ones among the lower, the later-registered among the
 * higher. A NaN distance (a NaN amount on either side) ends that side's walk,
 * as it ends the report's; a station of NaN amount lists nobody. Fewer than k
 * are visited when the registry holds fewer; k 0 visits nobody. The
 * difference handed out is signed, as visitNearStations hands it. Distances
 * come out in ascending order unless a NaN was registered, which can leave the
 * tree's order unsorted; the walk then keeps to the tree's order.
 *
 * Returns 1 when the name is registered, 0 when it is not; then nothing is
 * stored and visit is never called. Costs one lookup and about k tree steps.
 * The station passed to visit lives only during the call; visit must not
 * register stations. */
int visitNearestStations(const char *name, size_t k, double *amount, near_station_visit *visit,
                         void *context);

/* Writes the similarity report for the named station to standard output:
 *     "<name>: amount of rain <amount>"
 *     "Similar stations (range: <range>)"
 * then, indented by four blanks, each station visitNearStations lists, as
 * "<name>: amount of rain <amount>". Numbers print as %g.
 *
 * A name that was never registered prints nothing on standard output; after
 * flushing standard output, "No such station: <name>" goes to standard error,
 * and the registry stays usable. */
void nearStations(const char *name, double range);

#ifdef __cplusplus
}
#endif

#endif
