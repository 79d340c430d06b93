/* The registry's state, shared by its single and its bulk registration:
 * private to the library (the names are in a namespace of their own, so that
 * they clash with nothing of a program's). */
#ifndef TESSARN_REGISTRY_H
#define TESSARN_REGISTRY_H

#include "bst.h"

namespace registry {

/* The registry's one tree, ordered by amount; null when empty. */
extern bst_node *rainFall;

/* Whether a NaN amount was registered since initStation. NaN compares equal to
 * everything, so with one in the tree the in-order sequence depends on the
 * insertion order, and bulk registration must keep the rows' own order. */
extern bool holdsNaN;

} // namespace registry

#endif
