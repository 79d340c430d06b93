#include "parallel_load.h"

#include <sched.h>
#include <thread>

unsigned usable_cores()
{
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    const unsigned known = std::thread::hardware_concurrency();
    return known > 0 ? known : 1;
}
