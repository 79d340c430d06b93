// Work on the items of a range split among threads, for the module's own
// passes over many stations or queries (the library starts its own threads).
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

// How many threads share count items: up to threads, and none with fewer
// than min_chunk items, as a thread costs more than it saves.
inline unsigned chunk_count(size_t count, unsigned threads, size_t min_chunk)
{
    return static_cast<unsigned>(std::clamp<size_t>(count / min_chunk, 1, std::max(threads, 1u)));
}

// The threads for count stations when the caller names no number: one for
// each 2^18 stations (about what 8 MiB of a station file holds, as
// tessarn-report takes a thread for each 8 MiB), rounded, up to every core the
// process may use.
inline unsigned default_threads(size_t count)
{
    cpu_set_t cores;
    unsigned usable = std::max(1u, std::thread::hardware_concurrency());
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        usable = static_cast<unsigned>(CPU_COUNT(&cores));
    return static_cast<unsigned>(std::clamp<size_t>((count + (1u << 17)) >> 18, 1, usable));
}

// threads as the caller asked, 0 for default_threads(count).
inline unsigned threads_for(size_t count, unsigned asked)
{
    return asked ? asked : default_threads(count);
}

// Calls work(begin, end, chunk) for each of chunks consecutive pieces of
// [0, count), the first on the calling thread, and returns when all are
// done; then rethrows the first exception a piece threw (std::bad_alloc).
template <typename Work> void for_chunks(size_t count, unsigned chunks, const Work &work)
{
    const auto bound = [&](unsigned chunk) { return count * chunk / chunks; };
    std::vector<std::exception_ptr> failures(chunks);
    const auto run = [&](unsigned chunk) {
        try {
            work(bound(chunk), bound(chunk + 1), chunk);
        } catch (...) {
            failures[chunk] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(chunks - 1);
    for (unsigned chunk = 1; chunk < chunks; chunk++)
        helpers.emplace_back(run, chunk);
    run(0);
    for (std::thread &helper : helpers)
        helper.join();
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}
