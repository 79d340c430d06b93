#include "parallel.h"

#include <pthread.h>
#include <stdlib.h>

/* POSIX threads directly, not std::thread: the library needs the C library
 * alone, so that C programs and the demonstration link no C++ runtime. */

namespace {

struct started_task {
    void (*run)(void *context, unsigned task);
    void *context;
    unsigned task;
    pthread_t thread;
    bool started;
};

void *run_started(void *argument)
{
    auto *task = static_cast<started_task *>(argument);
    task->run(task->context, task->task);
    return NULL;
}

} // namespace

void run_tasks(unsigned count, void (*run)(void *context, unsigned task), void *context)
{
    if (count <= 1) {
        if (count == 1)
            run(context, 0);
        return;
    }
    auto *tasks = static_cast<started_task *>(calloc(count, sizeof(started_task)));
    for (unsigned i = 1; tasks && i < count; i++) {
        tasks[i] = started_task{run, context, i, {}, false};
        tasks[i].started = pthread_create(&tasks[i].thread, NULL, run_started, &tasks[i]) == 0;
    }
    run(context, 0);
    for (unsigned i = 1; i < count; i++) {
        /* Without room to track threads, every task runs here. */
        if (tasks && tasks[i].started)
            pthread_join(tasks[i].thread, NULL);
        else
            run(context, i);
    }
    free(tasks);
}
