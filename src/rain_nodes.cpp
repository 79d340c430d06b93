/* The registry's tree nodes: single ones cut from blocks that double in size,
 * a bulk call's in one array, each block on a list that initStation walks to
 * give them back: a block each, never a node each. */
#include "rain_nodes.h"

#include "bst_link.h"
#include "pages.h"
#include "registry.h"

#include <stdint.h>
#include <stdlib.h>

namespace {

/* A block of nodes: the header of a malloc that holds them after it, or of a
 * bulk call's array, which has pages of its own when it is large. */
struct alignas(bst_node) node_block {
    node_block *previous;
    bst_node *nodes;
    size_t count;
    bool bulk;
};

node_block *newest;

/* The rest of the newest block of single nodes, and the next block's size:
 * small first, so that a small registry stays small, and never more than
 * 40 KiB or so, so that the newest block's unused rest stays small too. */
bst_node *next_free, *block_end;
constexpr size_t first_block = 32, largest_block = 1024;
size_t next_block = first_block;

node_block *push_block(size_t extra_bytes)
{
    auto *block = static_cast<node_block *>(malloc(sizeof(node_block) + extra_bytes));
    if (!block)
        tessarn_internal::out_of_memory("tree node");
    block->previous = newest;
    newest = block;
    return block;
}

bst_node *new_node()
{
    if (next_free == block_end) {
        node_block *block = push_block(next_block * sizeof(bst_node));
        block->nodes = reinterpret_cast<bst_node *>(block + 1);
        block->count = next_block;
        block->bulk = false;
        next_free = block->nodes;
        block_end = block->nodes + next_block;
        if (next_block < largest_block)
            next_block *= 2;
    }
    return next_free++;
}

} // namespace

bst_node *registry::insert_station(const char *name, double amount)
{
    return tessarn_tree::insert_into(&rainFall, new_node(), bst_item{name, amount});
}

bst_node *registry::new_nodes(size_t count)
{
    auto *nodes = static_cast<bst_node *>(
        tessarn_internal::allocate_pages(count, sizeof(bst_node), "tree node"));
    node_block *block = push_block(0);
    block->nodes = nodes;
    block->count = count;
    block->bulk = true;
    return nodes;
}

void registry::release_nodes()
{
    while (newest) {
        node_block *block = newest;
        newest = block->previous;
        if (block->bulk)
            tessarn_internal::release_pages(block->nodes, block->count, sizeof(bst_node));
        free(block);
    }
    next_free = block_end = NULL;
    next_block = first_block;
}
