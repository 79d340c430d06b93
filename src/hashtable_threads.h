/* Work split over threads for the name table's bulk insertion, with POSIX
 * threads alone (through the library's tasks). Private to the table; included by its one
 * translation unit, so nothing here is exported. */
#ifndef TESSARN_HASHTABLE_THREADS_H
#define TESSARN_HASHTABLE_THREADS_H

#include "parallel.h"

#include <stddef.h>

/* More threads than this gain nothing on 77 buckets. */
constexpr unsigned max_workers = 64;

using worker_task = void (*)(void *context, unsigned worker);

/* Calls task(context, w) for every worker w in 0..workers-1, the calling
 * thread being worker 0, and returns when all are done: on the registry's
 * team of threads while a bulk registration runs (a thread started for each
 * step of each batch cost more than the step at millions of names), else
 * each on a thread of its own, a worker whose thread cannot be started
 * running on the calling thread afterwards. */
static void run_workers(unsigned workers, worker_task task, void *context)
{
    tessarn_internal::run_tasks(workers, task, context);
}

/* Worker w's share of count items: [first, end). */
struct item_range {
    size_t first, end;
};

/* How count items are shared among workers. */
struct item_split {
    size_t count;
    unsigned workers;
};

static inline item_range range_of(item_split split, unsigned w)
{
    const size_t share = split.count / split.workers, extra = split.count % split.workers;
    const size_t first = share * w + (w < extra ? w : extra);
    return item_range{first, first + share + (w < extra ? 1 : 0)};
}

#endif
