/* The registry's tree nodes, which it allocates itself so that initStation
 * can give them all back at once: private to the library. */
#ifndef TESSARN_RAIN_NODES_H
#define TESSARN_RAIN_NODES_H

#include "bst.h"

#include <stddef.h>

namespace registry {

/* A new node for {name, amount}, linked into the registry's tree as
 * bst_insert would link it. Ends the process after "out of memory: tree
 * node" when there is no room. */
bst_node *insert_station(const char *name, double amount);

/* count zeroed nodes in one array, for a bulk call to fill and link. Ends the
 * process as insert_station does. */
bst_node *new_nodes(size_t count);

/* Gives back every node of the two above; the tree must be forgotten too. */
void release_nodes();

} // namespace registry

#endif
