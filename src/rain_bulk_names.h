/* The bulk registration's names: every row's node stored under its name in
 * the name table. Private to the registry; included by rain_bulk.cpp alone. */
#ifndef TESSARN_RAIN_BULK_NAMES_H
#define TESSARN_RAIN_BULK_NAMES_H

#include "hashtable_rows.h"
#include "rain_bulk_rows.h"

namespace {

/* Stores every row's node under its name as addStation would have: each name
 * refers to its newest row, and names new to the table go in in the order of
 * their first rows. The table's batch finds the repeated names itself, in
 * the pass that indexes each key, so a name is measured, summed and hashed
 * once. The table gives rows.places back as soon as its records hold the
 * nodes: the index it builds next then does not share the peak with it. */
void store_names(const batch &rows)
{
    tessarn_table::insert_rows(
        tessarn_table::keyed_rows{rows.names, rows.node_of ? NULL : rows.nodes, rows.node_of,
                                  rows.count, rows.places, true},
        rows.threads);
}

} // namespace

#endif
