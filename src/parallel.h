/* Tasks on several threads, for the registry's bulk operations: private to
 * the library. Threads are started only here, and only when a caller of the
 * public interface asked for more than one. */
#ifndef TESSARN_PARALLEL_H
#define TESSARN_PARALLEL_H

#include <stddef.h>

namespace tessarn_internal {

/* Runs run(context, 0) .. run(context, count - 1), task 0 on the calling
 * thread and each other on a thread of its own, and returns when all have
 * ended. A thread that cannot be started has its task run on the calling
 * thread instead, so tasks must not wait for one another; the result never
 * depends on how many threads ran them. */
void run_tasks(unsigned count, void (*run)(void *context, unsigned task), void *context);

/* Starts threads - 1 threads that wait to run the tasks of every run_tasks
 * call until end_team, so that a bulk operation of many short steps starts
 * its threads once, not at every step. Calls from inside a task, and calls
 * of more tasks than the team has threads, start threads of their own as
 * without a team. One team at a time; end_team ends its threads before it
 * returns. */
void start_team(unsigned threads);
void end_team(void);

/* The same for a callable: task(i) for each i below count. */
template <typename Task> void run_tasks(unsigned count, Task &&task)
{
    run_tasks(
        count, [](void *context, unsigned i) { (*static_cast<Task *>(context))(i); },
        static_cast<void *>(&task));
}

/* The first row of block `block` when count rows are cut into `blocks`
 * blocks of sizes that differ by at most one; block `blocks` starts at count.
 * Computed without count * block, which could wrap. */
inline size_t block_start(size_t count, unsigned blocks, unsigned block)
{
    const size_t size = count / blocks, extra = count % blocks;
    return size * block + (block < extra ? block : extra);
}

} // namespace tessarn_internal

#endif
