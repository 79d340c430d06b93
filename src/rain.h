/* Station registry: stations (a name and an amount of rain) kept in one
 * ordered tree by amount and in the name table by name, and the similarity
 * report that walks outward from a named station.
 *
 * Ownership: the tree refers to the caller's name text without copying it
 * (the table keeps its own copy), so the caller of addStation keeps the text
 * alive as long as the registry is used. Nothing is released during a run. */
#ifndef TESSARN_RAIN_H
#define TESSARN_RAIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Empties the name table, then the tree. Comes before every other registry
 * operation; calling it again starts afresh without releasing anything. */
void initStation(void);

/* Registers a station: inserts {name, amount} into the tree, then stores the
 * new node under name in the name table. Registering a name again adds a
 * second node; the table then refers to the newer one, and the older one
 * stays in the tree, where a report can list it as a neighbour. */
void addStation(const char *name, double amount);

/* Writes the similarity report for the named station to standard output:
 *     "<name>: amount of rain <amount>"
 *     "Similar stations (range: <range>)"
 * then, indented by four blanks, every lower neighbour from the nearest
 * outward, then every higher one, each while its difference from the named
 * station's amount is at most range (inclusive; a NaN difference or range
 * ends a walk). Numbers print as %g.
 *
 * A name that was never registered prints nothing on standard output; after
 * flushing standard output, "No such station: <name>" goes to standard error,
 * and the registry stays usable. */
void nearStations(const char *name, double range);

#ifdef __cplusplus
}
#endif

#endif
