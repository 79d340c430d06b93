// Huge pages for the loader's large arrays, where the system gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// Asks for huge pages on the whole 2 MiB pages inside [data, data + bytes),
// which nothing has touched yet: one fault instead of 512, which at millions
// of stations is most of the kernel's share of the load. Where the system
// gives none, nothing changes.
inline void advise_huge_pages(void *data, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr size_t huge = size_t{1} << 21;
    const size_t misaligned = reinterpret_cast<uintptr_t>(data) % huge;
    const size_t skip = misaligned ? huge - misaligned : 0;
    if (bytes > skip && bytes - skip >= huge)
        (void)madvise(static_cast<char *>(data) + skip, (bytes - skip) / huge * huge,
                      MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// A vector's room, which reserve has just made, in huge pages.
template <typename T, typename Allocator> void advise_huge_pages(std::vector<T, Allocator> &array)
{
    advise_huge_pages(array.data(), array.capacity() * sizeof(T));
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
// that starts on a 2 MiB boundary and is asked for huge pages: one fault for
// 2 MiB instead of 512. Whole huge pages spare the last one's small pages
// where its rest is never held for long. Null when the system gives none.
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
    (void)madvise(start + head, length, MADV_HUGEPAGE); // a refusal leaves small pages
#endif
    return start + head;
}
