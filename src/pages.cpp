#include "pages.h"

#include "parallel.h"

#include <atomic>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace tessarn_internal {

namespace {

/* Below this an array comes from calloc: pages of its own would cost more
 * than they save. */
constexpr size_t mapped_from = size_t{1} << 16;

/* From this on an array is asked for huge pages and starts on one. */
constexpr size_t huge_page = size_t{1} << 21;

/* A huge page's fault pays while it costs no more than the 512 faults of
 * small pages it saves, about 2 us each (a trap, a page zeroed and mapped;
 * the upper end, as huge pages also spare later misses of the TLB). */
constexpr double huge_fault_most_seconds = 512 * 2e-6;

/* Up to this a fresh mapping is filled when it is made. */
constexpr size_t populated_up_to = size_t{16} << 20;

/* The released pages kept for later arrays: ranges of whole pages, each
 * inside a mapping this module made. */
struct spare_range {
    char *at;
    size_t bytes;
};

constexpr size_t most_spares = 64;

/* Outside a bulk call, released ranges under a huge page stay spare too, up
 * to retained_most bytes in all: a registry built again and again then finds
 * its small arrays' pages already mapped and filled, where mapping,
 * faulting and unmapping them anew cost a small registry a third of its
 * time. An allocation that no spare range holds still gives every one back. */
constexpr size_t retained_below = huge_page;
constexpr size_t retained_most = size_t{4} << 20;

struct spare_pages {
    pthread_mutex_t lock;
    bool kept;
    size_t count;
    spare_range ranges[most_spares];
};

spare_pages spares = {PTHREAD_MUTEX_INITIALIZER, false, 0, {}};

/* How many threads fill a large fresh mapping at once (0: its pages are
 * faulted as they are first written); read and written under spares.lock. */
unsigned page_fillers = 0;

/* Faulted by many threads at once, huge pages cost the kernel several times
 * the system time for no less wall time: 1.2 GB took 0.16 s of it on 2 to 4
 * threads, 0.3-0.7 s on 15, in about the same wall time. Where the host must
 * first back the pages, more threads would fill them sooner, at no less
 * system time. */
constexpr unsigned most_page_fillers = 4;

/* Set when a huge page came dear, until fill_fresh_pages_on is called next:
 * the fresh arrays allocated meanwhile come from the same free memory, and
 * are not asked for huge pages. */
std::atomic<bool> huge_pages_dear{false};

/* A fresh mapping large enough is filled a sample of this many huge pages
 * at a time, each sample's first fault timed (see keep_huge_pages_if_cheap). */
constexpr size_t huge_pages_a_sample = 16;

/* Asked each time: a static initialised on first use would need the C++
 * runtime's guard, which a C program linking the library does not load. */
size_t page_size()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

/* The bytes of an array's pages: its own rounded up to whole pages. */
size_t mapped_bytes(size_t count, size_t size, const char *what)
{
    if (size != 0 && count > SIZE_MAX / size)
        out_of_memory(what);
    const size_t bytes = count * size;
    if (bytes > SIZE_MAX - huge_page)
        out_of_memory(what);
    return (bytes + page_size() - 1) / page_size() * page_size();
}

double thread_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/* Faults in the first whole huge page of [pages, pages + bytes), fresh pages
 * asked for huge ones, and asks for small pages on the rest when that fault
 * took longer than huge_page_pays allows: a huge page the system must first
 * free, compact or get from a hypervisor costs several times its 512 small
 * pages. The thread's CPU clock counts the fault's time in the kernel, not
 * the time the thread waited for a processor. False once small pages were
 * asked for. */
bool keep_huge_pages_if_cheap(char *pages, size_t bytes)
{
#ifdef MADV_NOHUGEPAGE
    const size_t skip = (huge_page - reinterpret_cast<uintptr_t>(pages) % huge_page) % huge_page;
    if (bytes < skip + 2 * huge_page)
        return true;
    char *const first = pages + skip;
    const double start = thread_seconds();
    *static_cast<volatile char *>(first) = 0; /* fresh: already zero */
    if (huge_page_pays(thread_seconds() - start))
        return true;
    huge_pages_dear.store(true, std::memory_order_relaxed);
    (void)madvise(first + huge_page, bytes - skip - huge_page, MADV_NOHUGEPAGE);
    return false;
#else
    (void)pages;
    (void)bytes;
    return true;
#endif
}

/* A fresh mapping of bytes (whole pages), zeroed by the system. When it is
 * large enough for a huge page it is asked for them and starts `offset`
 * bytes after a huge page boundary (0: on one). */
char *fresh_pages(size_t bytes, const char *what, size_t offset = 0)
{
    const size_t slack = bytes >= huge_page ? huge_page : 0;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
    /* Small pages filled in one call rather than a fault each (two where a
     * read comes first), a few microseconds each on a virtual machine. */
    if (slack == 0)
        flags |= MAP_POPULATE;
#endif
    void *wide = mmap(NULL, bytes + slack, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (wide == MAP_FAILED)
        out_of_memory(what);
    char *pages = static_cast<char *>(wide);
    if (slack > 0) {
        /* The pages before the chosen start and after the array go back. */
        const size_t into = reinterpret_cast<uintptr_t>(pages) % huge_page;
        const size_t head = (offset + huge_page - into) % huge_page;
        if (head > 0)
            munmap(pages, head);
        munmap(pages + head + bytes, slack - head);
        pages += head;
#ifdef MADV_HUGEPAGE
        /* One fault for 2 MiB instead of 512: at a million stations the
         * faults of small pages cost a third of the load. A system without
         * them says no, and the small pages serve; so do they once huge
         * pages came dear. */
        const bool dear = huge_pages_dear.load(std::memory_order_relaxed);
        (void)madvise(pages, bytes, dear ? MADV_NOHUGEPAGE : MADV_HUGEPAGE);
#endif
    }
    return pages;
}

void drop_spares_locked()
{
    for (size_t i = 0; i < spares.count; i++)
        munmap(spares.ranges[i].at, spares.ranges[i].bytes);
    spares.count = 0;
}

size_t spare_bytes_locked()
{
    size_t bytes = 0;
    for (size_t i = 0; i < spares.count; i++)
        bytes += spares.ranges[i].bytes;
    return bytes;
}

/* Gives back every spare range but small ones, up to retained_most bytes of
 * them. The lock is held. */
void drop_large_spares_locked()
{
    size_t retained = 0;
    for (size_t i = 0; i < spares.count;) {
        const spare_range range = spares.ranges[i];
        if (range.bytes < retained_below && retained + range.bytes <= retained_most) {
            retained += range.bytes;
            i++;
        } else {
            munmap(range.at, range.bytes);
            spares.ranges[i] = spares.ranges[--spares.count];
        }
    }
}

/* A fresh mapping of bytes whose start holds the pages of the spare range,
 * moved there (no byte is copied, huge pages stay whole), so that only the
 * rest is fresh; *reused is set to the bytes moved. The range is no longer
 * spare. */
char *grown_spare(spare_range range, size_t bytes, const char *what, size_t *reused)
{
    char *pages = fresh_pages(bytes, what, reinterpret_cast<uintptr_t>(range.at) % huge_page);
    *reused = 0;
    /* The moved pages end on a huge page boundary, so that the huge page
     * after them lies in the fresh mapping alone and can be one. */
    const size_t past_boundary = reinterpret_cast<uintptr_t>(range.at + range.bytes) % huge_page;
    if (past_boundary > 0 && range.bytes > past_boundary) {
        munmap(range.at + range.bytes - past_boundary, past_boundary);
        range.bytes -= past_boundary;
    }
#if defined(MREMAP_MAYMOVE) && defined(MREMAP_FIXED)
    if (mremap(range.at, range.bytes, range.bytes, MREMAP_MAYMOVE | MREMAP_FIXED, pages) == pages) {
        *reused = range.bytes;
        return pages;
    }
#endif
    munmap(range.at, range.bytes);
    return pages;
}

/* bytes of pages from the smallest spare range that holds them, or null,
 * with *reused set to the bytes that are not fresh. With none that holds
 * them every spare goes back, but a large array left unset takes the
 * largest range's pages for its start (a zeroed one would zero them on one
 * thread, and they may be pages the system has not even given yet). The
 * lock is held. */
char *take_spare(size_t bytes, bool unset, const char *what, size_t *reused)
{
    spare_range *best = NULL, *largest = NULL;
    for (size_t i = 0; i < spares.count; i++) {
        spare_range &range = spares.ranges[i];
        if (range.bytes >= bytes && (!best || range.bytes < best->bytes))
            best = &range;
        if (!largest || range.bytes > largest->bytes)
            largest = &range;
    }
    *reused = 0;
    if (!best) {
        char *pages = NULL;
        if (unset && bytes >= huge_page && largest && largest->bytes >= huge_page) {
            const spare_range moved = *largest;
            *largest = spares.ranges[--spares.count];
            drop_spares_locked();
            pages = grown_spare(moved, bytes, what, reused);
        }
        drop_spares_locked();
        return pages;
    }
    /* An array under a huge page is cut from the range's end: its start, which
     * a later large array may move whole, stays on the same huge page. */
    char *taken = bytes < huge_page ? best->at + best->bytes - bytes : best->at;
    best->at += bytes < huge_page ? 0 : bytes;
    best->bytes -= bytes;
    if (best->bytes == 0)
        *best = spares.ranges[--spares.count];
    *reused = bytes;
    return taken;
}

/* Keeps [at, at + bytes) as spare, joined to the ranges it touches; false
 * when no more ranges are kept. The lock is held. */
bool keep_spare(char *at, size_t bytes)
{
    for (size_t i = 0; i < spares.count;) {
        const spare_range range = spares.ranges[i];
        if (range.at + range.bytes == at || at + bytes == range.at) {
            at = range.at < at ? range.at : at;
            bytes += range.bytes;
            spares.ranges[i] = spares.ranges[--spares.count];
        } else {
            i++;
        }
    }
    if (spares.count == most_spares)
        return false;
    spares.ranges[spares.count++] = spare_range{at, bytes};
    return true;
}

#ifdef MADV_POPULATE_WRITE
/* Faults in [pages, pages + bytes), fresh pages, a sample of huge pages at
 * a time while each sample's first huge page comes cheap; from the first
 * that comes dear on, the rest in small pages. */
void fill_in_samples(char *pages, size_t bytes)
{
    const size_t sample = huge_pages_a_sample * huge_page;
    size_t done = 0;
    while (done < bytes && keep_huge_pages_if_cheap(pages + done, bytes - done)) {
        const size_t length = bytes - done < sample ? bytes - done : sample;
        (void)madvise(pages + done, length, MADV_POPULATE_WRITE);
        done += length;
    }
    if (done < bytes)
        (void)madvise(pages + done, bytes - done, MADV_POPULATE_WRITE);
}
#endif

/* Settles the huge pages of [pages, pages + bytes), a fresh part of a
 * mapping this module made, and faults it in when it is small (an array
 * read before it is written would map the zero page first) or when page
 * fillers are on, split between them at huge page boundaries: filled a
 * sample at a time, so that huge pages that come dear part way are noticed
 * there, even on one thread. Otherwise each page is faulted when it is first
 * written, huge or small as its first huge page decided. */
void fill_fresh(char *pages, size_t bytes)
{
    pthread_mutex_lock(&spares.lock);
    const unsigned fillers = bytes <= populated_up_to ? 1 : page_fillers;
    pthread_mutex_unlock(&spares.lock);
#ifdef MADV_POPULATE_WRITE
    if (fillers > 0) {
        const size_t units = bytes / huge_page + 1;
        run_tasks(fillers, [&](unsigned filler) {
            const size_t first = block_start(units, fillers, filler) * huge_page;
            const size_t end = block_start(units, fillers, filler + 1) * huge_page;
            if (first < bytes)
                fill_in_samples(pages + first, (end < bytes ? end : bytes) - first);
        });
        return;
    }
#else
    (void)fillers;
#endif
    (void)keep_huge_pages_if_cheap(pages, bytes);
}

/* count elements in pages of their own, spare ones first (unset: the
 * caller's to fill); *reused is set to
 * the bytes at their start that are not fresh, and so not zero. */
void *own_pages(size_t count, size_t size, bool unset, const char *what, size_t *reused)
{
    const size_t bytes = mapped_bytes(count, size, what);
    pthread_mutex_lock(&spares.lock);
    char *pages = spares.count > 0 ? take_spare(bytes, unset, what, reused) : NULL;
    pthread_mutex_unlock(&spares.lock);
    if (!pages) {
        *reused = 0;
        pages = fresh_pages(bytes, what);
    }
    /* Mappings under a huge page were filled when they were made. */
    if (bytes >= huge_page && *reused < bytes)
        fill_fresh(pages + *reused, bytes - *reused);
    return pages;
}

/* Whether count * size is at least mapped_from, without overflow. */
bool large(size_t count, size_t size)
{
    return size != 0 && count != 0 && count >= (mapped_from - 1) / size + 1;
}

void *small_array(size_t count, size_t size, const char *what)
{
    /* Never of none: calloc may answer that with null. */
    void *array = calloc(count > 0 ? count : 1, size > 0 ? size : 1);
    if (!array)
        out_of_memory(what);
    return array;
}

} // namespace

bool huge_page_pays(double fault_seconds)
{
    return fault_seconds <= huge_fault_most_seconds;
}

[[noreturn]] void out_of_memory(const char *what)
{
    fflush(stdout);
    fprintf(stderr, "out of memory: %s\n", what);
    exit(EXIT_FAILURE);
}

bool takes_own_pages(size_t count, size_t size)
{
    return large(count, size);
}

void *allocate_pages(size_t count, size_t size, const char *what)
{
    if (!large(count, size))
        return small_array(count, size, what);
    size_t reused = 0;
    void *pages = own_pages(count, size, false, what, &reused);
    memset(pages, 0, reused < count * size ? reused : count * size);
    return pages;
}

void *allocate_unset_pages(size_t count, size_t size, const char *what)
{
    if (!large(count, size))
        return small_array(count, size, what);
    size_t reused = 0;
    return own_pages(count, size, true, what, &reused);
}

void allocate_pages_pair(size_t count, size_t size, const char *what, void **first, void **second)
{
    if (!large(count, size)) {
        *first = allocate_pages(count, size, what);
        *second = allocate_pages(count, size, what);
        return;
    }
    const size_t bytes = mapped_bytes(count, size, what);
    if (bytes > SIZE_MAX / 2 - huge_page)
        out_of_memory(what);
    size_t reused = 0;
    char *pages = static_cast<char *>(own_pages(2 * bytes, 1, false, what, &reused));
    memset(pages, 0, reused);
    *first = pages;
    *second = pages + bytes;
}

void release_pages(void *pages, size_t count, size_t size)
{
    if (!pages)
        return;
    if (!large(count, size)) {
        free(pages);
        return;
    }
    const size_t bytes = mapped_bytes(count, size, "released pages");
    pthread_mutex_lock(&spares.lock);
    const bool retained = bytes < retained_below && spare_bytes_locked() + bytes <= retained_most;
    const bool kept = (spares.kept || retained) && keep_spare(static_cast<char *>(pages), bytes);
    pthread_mutex_unlock(&spares.lock);
    if (!kept)
        munmap(pages, bytes);
}

void keep_spare_pages(void)
{
    pthread_mutex_lock(&spares.lock);
    spares.kept = true;
    pthread_mutex_unlock(&spares.lock);
}

void fill_fresh_pages_on(unsigned threads)
{
    pthread_mutex_lock(&spares.lock);
    page_fillers = threads < most_page_fillers ? threads : most_page_fillers;
    huge_pages_dear.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&spares.lock);
}

void drop_spare_pages(void)
{
    pthread_mutex_lock(&spares.lock);
    drop_large_spares_locked();
    spares.kept = false;
    pthread_mutex_unlock(&spares.lock);
}

} // namespace tessarn_internal
