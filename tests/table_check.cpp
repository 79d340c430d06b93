/*
 * Walks the bucket chains of the shared table directly, so that what they hold can be compared
 * with what the table's own functions report. check_table ties this together: it sets each record
 * against expected_bucket and ht_search, then the totals against n and the index. colliding_keys
 * builds test input from the same bucket arithmetic, without touching the table.
 */
#include "table_check.h"

#include "hashtable_hooks.h"

#include <cstdlib>
#include <cstring>
#include <set>

bst_node *node_ref(size_t i)
{
    // Static, so the same i gives the same address in every call.
    static char slots[1024];
    return reinterpret_cast<bst_node *>(&slots[i]);
}

int expected_bucket(const std::string &key)
{
    long long sum = 0;
    // The cast makes bytes from 0x80 up negative even where plain char is unsigned: "\xFF" sums to
    // -1, whose remainder -1 becomes bucket 76, while "a" (97) gives 20.
    for (size_t i = 0; i < key.size(); i++)
        sum += static_cast<long long>(static_cast<signed char>(key[i])) * (1LL << (8 * (i % 4)));
    const long long remainder = sum % 77;
    return static_cast<int>(remainder < 0 ? remainder + 77 : remainder);
}

int bucket_holding(const char *key)
{
    for (int bucket = 0; bucket < HT_BUCKET_COUNT; bucket++)
        for (const ht_entry *record = table[bucket]; record; record = record->next)
            if (std::strcmp(record->key, key) == 0)
                return bucket;
    return -1;
}

std::vector<std::string> chain_keys(int bucket)
{
    std::vector<std::string> keys;
    for (const ht_entry *record = table[bucket]; record; record = record->next)
        keys.emplace_back(record->key);
    return keys;
}

std::string check_table()
{
    std::set<std::string> keys;
    for (int bucket = 0; bucket < HT_BUCKET_COUNT; bucket++) {
        for (const ht_entry *record = table[bucket]; record; record = record->next) {
            if (expected_bucket(record->key) != bucket)
                return "key '" + std::string(record->key) + "' lies in bucket " +
                       std::to_string(bucket);
            if (!keys.insert(record->key).second)
                return "key '" + std::string(record->key) + "' is stored twice";
            // Lookups go through the table's private index of each chain.
            if (ht_search(record->key) != record->value)
                return "key '" + std::string(record->key) +
                       "' is in its chain but a lookup misses it";
        }
    }
    // Duplicates have already returned above, so the set's size equals the number of records
    // walked.
    if (static_cast<size_t>(n) != keys.size())
        return "n is " + std::to_string(n) + " but the table holds " + std::to_string(keys.size());
    if (const char *fault = tessarn_table::index_fault())
        return std::string("index: ") + fault;
    return "";
}

std::vector<std::string> colliding_keys(int bucket, size_t count)
{
    std::vector<std::string> keys;
    // Ends only once count keys match, so bucket must lie in 0 to 76.
    for (int i = 0; keys.size() < count; i++)
        if (std::string key = std::to_string(i) + "k"; expected_bucket(key) == bucket)
            keys.push_back(key);
    return keys;
}

void clear_table()
{
    const char **keys = ht_keys();
    // The count is read once, before deletions can change what ht_size returns.
    for (int i = 0, count = ht_size(); i < count; i++)
        ht_delete(keys[i]);
    std::free(keys);
}
