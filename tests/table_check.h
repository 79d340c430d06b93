// Inspection helpers and the invariant checker for the name table.
#pragma once

#include "hashtable.h"

#include <string>
#include <vector>

// Distinct node references, never dereferenced, to store as values: the
// table never looks inside them. i must be below 1024.
bst_node *node_ref(size_t i);

// The bucket a key belongs in, computed from the definition with 64-bit
// multiplication: byte i counts as a signed value times 256^(i mod 4), and a
// negative remainder of the sum modulo 77 is lifted by 77.
int expected_bucket(const std::string &key);

// The bucket whose chain holds a record for key, or -1.
int bucket_holding(const char *key);

// The keys of one bucket's chain, from its head.
std::vector<std::string> chain_keys(int bucket);

// "" when the table is sound, else the first fault: a record outside its
// key's bucket, a key stored twice, a record that a lookup does not find, n
// not counting the records, or the table's private index disagreeing with
// the chains.
std::string check_table();

// Keys that all share one bucket, none of them "abc"-like demo names.
std::vector<std::string> colliding_keys(int bucket, size_t count);

// Removes every record through ht_delete, so that their memory is released.
void clear_table();
