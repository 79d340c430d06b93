/* What this machine charges for fresh memory: the system time of mapping and
 * first touching 1100 MiB (about what tessarn-report holds at 10^7
 * stations), in huge pages (MADV_HUGEPAGE) and in small ones, each right
 * after the same run freed the same amount ("warm") and after the memory
 * lay free for a few seconds ("idle"). In a virtual machine that hands free
 * memory back to its host, the idle figures are the host's faults.
 *
 * Usage: fresh_pages   (prints one JSON object of system seconds)
 * Each touch runs in a child process, as a program of its own would. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static const size_t bytes = (size_t)1100 << 20;

static void touch(int huge)
{
    char *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        _exit(1);
    madvise(p, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    for (size_t i = 0; i < bytes; i += 4096)
        p[i] = 1;
    _exit(0);
}

/* The child's system seconds. */
static double system_time(int huge)
{
    const pid_t child = fork();
    if (child == 0)
        touch(huge);
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        fprintf(stderr, "fresh_pages: the touching child failed\n");
        exit(2);
    }
    return (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
}

int main(void)
{
    printf("{");
    for (int huge = 1; huge >= 0; huge--) {
        sleep(4);
        const double idle = system_time(huge);
        system_time(huge);
        const double warm = system_time(huge);
        printf("%s\"%s\": {\"idle_s\": %.3f, \"warm_s\": %.3f}", huge ? "" : ", ",
               huge ? "huge" : "small", idle, warm);
    }
    printf(", \"mib\": %zu}\n", bytes >> 20);
    return 0;
}
