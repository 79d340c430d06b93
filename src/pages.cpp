#include "pages.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

namespace tessarn_internal {

namespace {

/* Below this a mapping of its own costs more than it saves. */
constexpr size_t mapped_from = size_t{1} << 21;

} // namespace

[[noreturn]] void out_of_memory(const char *what)
{
    fflush(stdout);
    fprintf(stderr, "out of memory: %s\n", what);
    exit(EXIT_FAILURE);
}

void *allocate_pages(size_t count, size_t size, const char *what)
{
    if (size != 0 && count > SIZE_MAX / size)
        out_of_memory(what);
    const size_t bytes = count * size;
    if (bytes < mapped_from) {
        /* Never of none: calloc may answer that with null. */
        void *array = calloc(count > 0 ? count : 1, size > 0 ? size : 1);
        if (!array)
            out_of_memory(what);
        return array;
    }
    void *pages = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        out_of_memory(what);
#ifdef MADV_HUGEPAGE
    /* One fault for 2 MiB instead of 512: at a million stations the faults of
     * small pages cost a third of the load. A system without them says no,
     * and the small pages serve. */
    (void)madvise(pages, bytes, MADV_HUGEPAGE);
#endif
    return pages;
}

void release_pages(void *pages, size_t count, size_t size)
{
    if (!pages)
        return;
    if (count * size < mapped_from)
        free(pages);
    else
        munmap(pages, count * size);
}

} // namespace tessarn_internal
