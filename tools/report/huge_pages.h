// Huge pages for the loader's large arrays, where the system gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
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
