/* Runs one command and prints what it cost, as one JSON object on standard
 * output: wall time, user and system CPU time, peak resident memory and the
 * exit status. The figures are the command's own, read from wait4's rusage;
 * this wrapper is small and forks the command directly, so no larger parent's
 * pages are counted in the child's peak (a forked child starts with its
 * parent's resident set, which the kernel keeps as the peak across exec).
 *
 * Usage: peak [-i IN] [-o OUT] [-e ERR] COMMAND [ARG...]
 * The command reads IN (default /dev/null) and writes to OUT and ERR
 * (default /dev/null). Exit status: 0 when the command ran, whatever its own
 * status; 2 when it could not be started. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timeval t)
{
    return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

static void redirect(const char *path, int flags, int fd)
{
    int opened = open(path, flags, 0644);
    if (opened < 0 || dup2(opened, fd) < 0) {
        fprintf(stderr, "peak: %s: %s\n", path, strerror(errno));
        _exit(127);
    }
    close(opened);
}

int main(int argc, char **argv)
{
    const char *in = "/dev/null", *out = "/dev/null", *err = "/dev/null";
    int opt;
    while ((opt = getopt(argc, argv, "+i:o:e:")) != -1) {
        if (opt == 'i')
            in = optarg;
        else if (opt == 'o')
            out = optarg;
        else if (opt == 'e')
            err = optarg;
        else
            return 2;
    }
    if (optind >= argc) {
        fprintf(stderr, "usage: peak [-i IN] [-o OUT] [-e ERR] COMMAND [ARG...]\n");
        return 2;
    }
    fflush(stdout);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        perror("peak: fork");
        return 2;
    }
    if (pid == 0) {
        redirect(in, O_RDONLY, 0);
        redirect(out, O_WRONLY | O_CREAT | O_TRUNC, 1);
        redirect(err, O_WRONLY | O_CREAT | O_TRUNC, 2);
        execvp(argv[optind], argv + optind);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("peak: wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double wall = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 127) {
        fprintf(stderr, "peak: cannot run %s\n", argv[optind]);
        return 2;
    }
    double user = seconds(usage.ru_utime), sys = seconds(usage.ru_stime);
    printf("{\"wall_s\": %.6f, \"user_s\": %.6f, \"sys_s\": %.6f, \"cpu_s\": %.6f, "
           "\"peak_kib\": %ld, \"minor_faults\": %ld, \"status\": %d}\n",
           wall, user, sys, user + sys, usage.ru_maxrss, usage.ru_minflt, code);
    return 0;
}
