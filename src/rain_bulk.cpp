/* Bulk registration: addStations and addStationsInParallel. Every step that
 * runs on several threads gives each thread its own rows to write, and its
 * result is the same for every number of threads. */
#include "rain.h"

#include "rain_bulk_names.h"
#include "rain_bulk_rows.h"
#include "rain_bulk_tree.h"

namespace {

void add_rows(tessarn_table::row_keys names, const double *amounts, size_t count, unsigned threads)
{
    if (count == 0)
        return;
    /* Small batches run on fewer threads than allowed. */
    const size_t useful = count / rows_per_thread + 1;
    threads = useful < threads ? static_cast<unsigned>(useful) : threads > 1 ? threads : 1;
    batch rows{names, amounts, count, threads, NULL, NULL, NULL};
    start_team(threads); /* the many short steps below share its threads */
    /* Arrays released while the tree is built (the sort's, with many
     * distinct amounts) hold the table's records. */
    tessarn_internal::keep_spare_pages();
    tessarn_internal::fill_fresh_pages_on(threads);
    insert_rows(rows);
    store_names(rows); /* the table releases rows.places */
    rows.places = NULL;
    tessarn_internal::drop_spare_pages();
    tessarn_internal::fill_fresh_pages_on(0);
    end_team();
    free(rows.node_of);
}

} // namespace

void addStationsInParallel(const char *const *names, const double *amounts, size_t count,
                           unsigned threads)
{
    add_rows(tessarn_table::row_keys{names, NULL, NULL}, amounts, count, threads);
}

void addStationsFromText(const char *text, const uint32_t *name_offsets, const double *amounts,
                         size_t count, unsigned threads)
{
    add_rows(tessarn_table::row_keys{NULL, text, name_offsets}, amounts, count, threads);
}

void addStations(const char *const *names, const double *amounts, size_t count)
{
    addStationsInParallel(names, amounts, count, 1);
}
