/* Work split over threads for the name table's bulk insertion, with POSIX
 * threads alone. Private to the table; included by its one translation unit,
 * so nothing here is exported. */
#ifndef TESSARN_HASHTABLE_THREADS_H
#define TESSARN_HASHTABLE_THREADS_H

#include <pthread.h>
#include <stddef.h>

/* More threads than this gain nothing on 77 buckets. */
constexpr unsigned max_workers = 64;

using worker_task = void (*)(void *context, unsigned worker);

struct worker_job {
    worker_task task;
    void *context;
    unsigned worker;
};

static void *run_job(void *job)
{
    const worker_job *j = static_cast<const worker_job *>(job);
    j->task(j->context, j->worker);
    return nullptr;
}

/* Calls task(context, w) for every worker w in 0..workers-1, each on its own
 * thread, the calling thread being worker 0, and returns when all are done.
 * A worker whose thread cannot be started runs on the calling thread
 * afterwards: the work is the same, only slower. */
static void run_workers(unsigned workers, worker_task task, void *context)
{
    pthread_t threads[max_workers];
    worker_job jobs[max_workers];
    bool started[max_workers] = {};
    for (unsigned w = 1; w < workers; w++) {
        jobs[w] = worker_job{task, context, w};
        started[w] = pthread_create(&threads[w], nullptr, run_job, &jobs[w]) == 0;
    }
    task(context, 0);
    for (unsigned w = 1; w < workers; w++) {
        if (started[w])
            pthread_join(threads[w], nullptr);
        else
            task(context, w);
    }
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
