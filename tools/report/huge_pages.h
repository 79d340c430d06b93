// Huge pages for the loader's large arrays, where the system gives them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

// Set once a huge page came dear: later mappings come from the same free memory.
inline std::atomic<bool> huge_pages_dear{false};

// Faults in the first huge page of [start, start + length), fresh pages on a
// 2 MiB boundary asked for huge ones, and asks for small pages on the rest
// when that fault cost more than the 512 faults of small pages it saves,
// about 2 us each: the system had to free, compact or get the huge page from
// a hypervisor first. The thread's CPU clock counts the kernel's time in the
// fault, not time spent waiting. False once small pages were asked for.
inline bool keep_huge_pages_if_cheap(char *start, size_t length)
{
#ifdef MADV_NOHUGEPAGE
    constexpr size_t huge = size_t{1} << 21;
    constexpr double most_seconds = 512 * 2e-6;
    if (length < 2 * huge)
        return true;
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    *static_cast<volatile char *>(start) = 0; // fresh: already zero
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double seconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                           static_cast<double>(after.tv_nsec - before.tv_nsec) * 1e-9;
    if (seconds <= most_seconds)
        return true;
    huge_pages_dear = true;
    (void)madvise(start + huge, length - huge, MADV_NOHUGEPAGE);
    return false;
#else
    (void)start;
    (void)length;
    return true;
#endif
}

// Faults in a fresh mapping from map_huge_pages that is written whole soon
// after, 32 MiB at a time while huge pages come cheap, as the library fills
// its arrays; from the first dear one on, the rest is faulted in small pages
// as it is written, by the threads that write it.
inline void fill_huge_pages_while_cheap(char *start, size_t length)
{
#ifdef MADV_POPULATE_WRITE
    constexpr size_t part = size_t{32} << 20;
    for (size_t done = 0;
         done < length && !huge_pages_dear && keep_huge_pages_if_cheap(start + done, length - done);
         done += part)
        (void)madvise(start + done, length - done < part ? length - done : part,
                      MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)length;
#endif
}

// From this many bytes on an array of the loader's takes a mapping of its own.
constexpr size_t own_mapping_from = size_t{4} << 20;

// The length of the mapping that map_huge_pages makes for bytes: whole pages,
// or whole huge pages with whole_huge_pages.
inline size_t mapped_length(size_t bytes, bool whole_huge_pages)
{
    const size_t unit =
        whole_huge_pages ? size_t{1} << 21 : static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + unit - 1) / unit * unit;
}

// A mapping of its own for bytes, of mapped_length(bytes, whole_huge_pages),
// that starts on a 2 MiB boundary and is asked for huge pages, unless its
// first one comes dear: one fault for 2 MiB instead of 512. Whole huge pages
// spare the last one's small pages where its rest is never held for long.
// Null when the system gives none.
inline char *map_huge_pages(size_t bytes, bool whole_huge_pages)
{
    constexpr size_t huge = size_t{1} << 21;
    if (bytes > SIZE_MAX - 4 * huge)
        return nullptr;
    const size_t length = mapped_length(bytes, whole_huge_pages);
    void *const wide =
        mmap(nullptr, length + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (wide == MAP_FAILED)
        return nullptr;
    // The pages before the first huge page boundary and after the length go back.
    auto *const start = static_cast<char *>(wide);
    const size_t into = reinterpret_cast<uintptr_t>(start) % huge;
    const size_t head = into ? huge - into : 0;
    if (head > 0)
        (void)munmap(start, head);
    (void)munmap(start + head + length, huge - head);
#ifdef MADV_HUGEPAGE
    // A refusal leaves small pages, as do huge pages that came dear before.
    const bool dear = huge_pages_dear;
    (void)madvise(start + head, length, dear ? MADV_NOHUGEPAGE : MADV_HUGEPAGE);
    if (!dear)
        (void)keep_huge_pages_if_cheap(start + head, length);
#endif
    return start + head;
}
