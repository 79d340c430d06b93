// Uses the tree directly and then the registry's report.
#include <tessarn/bst.h>
#include <tessarn/rain.h>

#include <cstdio>

// Builds a two-node tree of its own, then fills and reports the registry; the exit status tells
// whether the tree's predecessor is still right afterwards.
int main()
{
    bst_node *root = nullptr;
    bst_init(&root);
    bst_node *low = bst_insert(&root, bst_item{"low", 1.0});
    bst_node *high = bst_insert(&root, bst_item{"high", 2.0});
    std::printf("successor of low: %s\n", successor_node(low)->item.name);

    initStation();
    addStation("East", 3.0);
    addStation("West", 3.5);
    nearStations("West", 0.5);
    return predecessor_node(high) == low ? 0 : 1;
}
