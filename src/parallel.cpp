#include "parallel.h"

#include <pthread.h>
#include <stdlib.h>

namespace tessarn_internal {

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

namespace {

/* The team's threads wait on wake for a round newer than the last they ran;
 * worker i runs task i of the round, if there is one, then counts itself
 * done. Every field is read and written under lock. */
struct task_team {
    pthread_mutex_t lock;
    pthread_cond_t wake, finished;
    pthread_t *threads;
    unsigned started; /* workers 1 .. started run */
    unsigned long round;
    unsigned count, unfinished;
    void (*run)(void *context, unsigned task);
    void *context;
    bool busy, ending;
};

task_team *team;

struct team_worker {
    task_team *team;
    unsigned index;
};

void *work_in_team(void *argument)
{
    const team_worker worker = *static_cast<team_worker *>(argument);
    free(argument);
    task_team *t = worker.team;
    unsigned long seen = 0;
    pthread_mutex_lock(&t->lock);
    for (;;) {
        while (t->round == seen && !t->ending)
            pthread_cond_wait(&t->wake, &t->lock);
        if (t->ending)
            break;
        seen = t->round;
        const unsigned count = t->count;
        void (*const run)(void *, unsigned) = t->run;
        void *const context = t->context;
        pthread_mutex_unlock(&t->lock);
        if (worker.index < count)
            run(context, worker.index);
        pthread_mutex_lock(&t->lock);
        if (--t->unfinished == 0)
            pthread_cond_signal(&t->finished);
    }
    pthread_mutex_unlock(&t->lock);
    return NULL;
}

/* Runs a round on the team: task 0 and the tasks no started worker takes
 * on the calling thread. */
void run_in_team(task_team *t, unsigned count, void (*run)(void *context, unsigned task),
                 void *context)
{
    pthread_mutex_lock(&t->lock);
    t->busy = true;
    t->count = count;
    t->run = run;
    t->context = context;
    t->unfinished = t->started;
    t->round++;
    pthread_cond_broadcast(&t->wake);
    pthread_mutex_unlock(&t->lock);
    run(context, 0);
    for (unsigned i = t->started + 1; i < count; i++)
        run(context, i);
    pthread_mutex_lock(&t->lock);
    while (t->unfinished > 0)
        pthread_cond_wait(&t->finished, &t->lock);
    t->busy = false;
    pthread_mutex_unlock(&t->lock);
}

} // namespace

void start_team(unsigned threads)
{
    if (team || threads <= 1)
        return;
    auto *t = static_cast<task_team *>(calloc(1, sizeof(task_team)));
    pthread_t *workers = static_cast<pthread_t *>(calloc(threads, sizeof(pthread_t)));
    if (!t || !workers) {
        free(t);
        free(workers);
        return; /* no team: every call starts its own threads */
    }
    pthread_mutex_init(&t->lock, NULL);
    pthread_cond_init(&t->wake, NULL);
    pthread_cond_init(&t->finished, NULL);
    t->threads = workers;
    for (unsigned i = 1; i < threads; i++) {
        auto *worker = static_cast<team_worker *>(malloc(sizeof(team_worker)));
        if (!worker)
            break;
        *worker = team_worker{t, i};
        if (pthread_create(&workers[i], NULL, work_in_team, worker) != 0) {
            free(worker);
            break;
        }
        t->started = i;
    }
    team = t;
}

void end_team(void)
{
    task_team *t = team;
    if (!t)
        return;
    team = NULL;
    pthread_mutex_lock(&t->lock);
    t->ending = true;
    pthread_cond_broadcast(&t->wake);
    pthread_mutex_unlock(&t->lock);
    for (unsigned i = 1; i <= t->started; i++)
        pthread_join(t->threads[i], NULL);
    pthread_cond_destroy(&t->finished);
    pthread_cond_destroy(&t->wake);
    pthread_mutex_destroy(&t->lock);
    free(t->threads);
    free(t);
}

void run_tasks(unsigned count, void (*run)(void *context, unsigned task), void *context)
{
    if (count > 1 && team && !team->busy && count <= team->started + 1) {
        run_in_team(team, count, run, context);
        return;
    }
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

} // namespace tessarn_internal
