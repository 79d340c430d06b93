// Huge pages for the library's large arrays: kept only where their faults
// cost less than the small pages they save, and the arrays zeroed either way.
#include "pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

namespace {

using tessarn_internal::huge_page_pays;

// The faults of one 2 MiB huge page as the thread's CPU clock saw them on a
// virtual machine, where the 512 faults of small pages it replaces cost
// 0.6-1.2 ms: only the free memory the system already held pays.
TEST(HugePages, KeptWhereTheirFaultCostsLessThanSmallPages)
{
    struct Case {
        double fault_seconds;
        bool pays;
        const char *source;
    } const cases[] = {
        {0.00005, true, "memory just freed: 2 MiB zeroed"},
        {0.0003, true, "the same, zeroed by a slower machine"},
        {0.0043, false, "memory the hypervisor backs anew"},
        {0.009, false, "the same, four threads faulting at once"},
        {0.05, false, "memory compacted first"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(huge_page_pays(c.fault_seconds), c.pays) << c.source;
}

// A zeroed array reads zero whether its pages are faulted as it is written
// or filled when it is allocated, in huge pages or small.
TEST(HugePages, LargeArraysStartZeroed)
{
    constexpr size_t bytes = size_t{40} << 20;
    for (const unsigned fillers : {0U, 1U, 4U}) {
        tessarn_internal::fill_fresh_pages_on(fillers);
        auto *array =
            static_cast<unsigned char *>(tessarn_internal::allocate_pages(bytes, 1, "test array"));
        EXPECT_TRUE(std::all_of(array, array + bytes, [](unsigned char b) { return b == 0; }))
            << fillers << " fillers";
        tessarn_internal::release_pages(array, bytes, 1);
    }
    tessarn_internal::fill_fresh_pages_on(0);
}

} // namespace
