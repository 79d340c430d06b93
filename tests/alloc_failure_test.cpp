// Makes a real allocation fail. This binary is linked with -Wl,--wrap=malloc
// and -Wl,--wrap=realloc, so the modules' calls land here first.
#include "bst.h"
#include "hashtable.h"
#include "rain.h"
#include "table_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

extern "C" {
void *__real_malloc(size_t size);
void *__real_realloc(void *old, size_t size);

// Counts down the allocations still allowed to succeed; negative means all.
static int allocations_left = -1;

static bool allocation_allowed()
{
    if (allocations_left < 0)
        return true;
    return allocations_left-- > 0;
}

void *__wrap_malloc(size_t size)
{
    return allocation_allowed() ? __real_malloc(size) : nullptr;
}

void *__wrap_realloc(void *old, size_t size)
{
    return allocation_allowed() ? __real_realloc(old, size) : nullptr;
}
}

namespace {

bool failed_exit(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

// Registers one station with only `allowed` allocations left to succeed.
void register_with(int allowed)
{
    initStation();
    allocations_left = allowed;
    addStation("Station_B", 150.13);
    allocations_left = -1;
}

// Registers eight stations whose names share a bucket; the eighth, which
// outgrows the bucket's own index group, with only `allowed` allocations left.
void register_eight_with(int allowed)
{
    static const std::vector<std::string> names = colliding_keys(5, 8);
    initStation();
    for (size_t i = 0; i < 7; i++)
        addStation(names[i].c_str(), static_cast<double>(i));
    allocations_left = allowed;
    addStation(names[7].c_str(), 7);
    allocations_left = -1;
}

TEST(AllocationFailure, EndsTheProcessWithOneLineNamingWhatRanOut)
{
    // After initStation one station costs two allocations: the first block
    // of tree nodes, then the first block of table records, which hold their
    // key copies too (later nodes and records are cut from those blocks). A
    // bucket's first seven records are indexed in the table itself; the
    // eighth, cut from the block, needs room on the heap for the bucket's
    // hashed index, its only allocation.
    struct Case {
        int allowed;
        const char *message;
    };
    const Case cases[] = {
        {0, "^out of memory: tree node\n$"},
        {1, "^out of memory: table record\n$"},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(register_with(c.allowed), failed_exit, c.message) << c.message;
    EXPECT_EXIT(register_eight_with(0), failed_exit, "^out of memory: table index\n$");
}

// Asks for an array of the table's content with no allocation allowed.
template <typename Enumerate> void enumerate_without_memory(Enumerate enumerate)
{
    register_with(2);
    allocations_left = 0;
    std::free(enumerate());
    allocations_left = -1;
}

TEST(AllocationFailure, OfAnArrayOfTheTableEndsTheProcess)
{
    EXPECT_EXIT(enumerate_without_memory(ht_keys), failed_exit, "^out of memory: key array\n$");
    EXPECT_EXIT(enumerate_without_memory(ht_entries), failed_exit,
                "^out of memory: entry array\n$");
}

TEST(AllocationFailure, TwoAllocationsAreEnoughForOneStationAndOneForTheEighthOfABucket)
{
    register_with(2);
    EXPECT_NE(ht_search("Station_B"), nullptr);
    register_eight_with(1);
    EXPECT_EQ(ht_size(), 8);
}

// Without memory for the links that spare deletions their walk, ht_delete
// walks the chain instead: a head, a middle and a last record of one chain
// go, the rest stay in order, and a later deletion with memory makes the
// links from the chains as they are then.
TEST(AllocationFailure, DeletionWithoutMemoryForItsLinksWalksTheChain)
{
    initStation();
    const std::vector<std::string> keys = colliding_keys(9, 12); // newest last
    for (const std::string &key : keys)
        ht_insert(key.c_str(), node_ref(0));
    allocations_left = 0;
    for (const size_t i : {11u, 5u, 0u})
        ht_delete(keys[i].c_str());
    allocations_left = -1;
    std::vector<std::string> expected;
    for (size_t i = 11; i-- > 1;)
        if (i != 5)
            expected.push_back(keys[i]);
    EXPECT_EQ(chain_keys(9), expected);
    EXPECT_EQ(check_table(), "");
    ht_delete(keys[7].c_str());
    expected.erase(std::find(expected.begin(), expected.end(), keys[7]));
    EXPECT_EQ(chain_keys(9), expected);
    EXPECT_EQ(check_table(), "");
}

} // namespace
