/* The bulk registration's batch of rows and the helpers its steps share.
 * Private to the registry; included by rain_bulk.cpp alone. */
#ifndef TESSARN_RAIN_BULK_ROWS_H
#define TESSARN_RAIN_BULK_ROWS_H

#include "bst.h"
#include "hashtable.h"
#include "hashtable_rows.h"
#include "pages.h"
#include "parallel.h"
#include "registry.h"

#include <algorithm>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using tessarn_internal::allocate_pages;
using tessarn_internal::allocate_pages_pair;
using tessarn_internal::allocate_unset_pages;
using tessarn_internal::block_start;
using tessarn_internal::end_team;
using tessarn_internal::out_of_memory;
using tessarn_internal::release_pages;
using tessarn_internal::run_tasks;
using tessarn_internal::start_team;

using registry::holdsNaN;
using registry::rainFall;

namespace {

/* Below this many rows a thread costs more than it saves. */
constexpr size_t rows_per_thread = size_t{1} << 12;

/* An array of count zeroed elements. Never of none: calloc may answer that
 * with null, which would read as running out of memory. */
template <typename T> T *allocate(size_t count, const char *what)
{
    auto *array = static_cast<T *>(calloc(count > 0 ? count : 1, sizeof(T)));
    if (!array)
        out_of_memory(what);
    return array;
}

/* An array of count elements that the caller fills before reading any:
 * zeroing it first would touch every page twice. */
template <typename T> T *allocate_unset(size_t count, const char *what)
{
    if (count > SIZE_MAX / sizeof(T))
        out_of_memory(what);
    auto *array = static_cast<T *>(malloc((count > 0 ? count : 1) * sizeof(T))); /* as above */
    if (!array)
        out_of_memory(what);
    return array;
}

/* Runs body(first, last, block) on each of `blocks` blocks of count rows, one
 * block a thread. */
template <typename Body> void for_blocks(size_t count, unsigned blocks, Body &&body)
{
    run_tasks(blocks, [&](unsigned block) {
        body(block_start(count, blocks, block), block_start(count, blocks, block + 1), block);
    });
}

/* A batch being registered. Row i's node is nodes + places[i] when the
 * batch's nodes share one array laid out in amount order, nodes + i when
 * they share one in row order (places null), else node_of[i]. */
using row_node = tessarn_table::row_value;

struct batch {
    tessarn_table::row_keys names;
    const double *amounts;
    size_t count;
    unsigned threads;
    bst_node *nodes;
    row_node *node_of;
    uint32_t *places;
};

const char *name_of(const batch &rows, size_t row)
{
    return tessarn_table::key_at(rows.names, row);
}

/* Whether any amount is NaN, on several threads. */
bool any_nan(const double *amounts, size_t count, unsigned threads)
{
    bool *found = allocate<bool>(threads, "registration order");
    for_blocks(count, threads, [&](size_t first, size_t last, unsigned block) {
        for (size_t i = first; i < last && !found[block]; i++)
            found[block] = isnan(amounts[i]);
    });
    bool any = false;
    for (unsigned t = 0; t < threads; t++)
        any = any || found[t];
    free(found);
    return any;
}

} // namespace

#endif
