/* The bulk registration's names: the rows' repeated names found, then every
 * row's node stored under its name in the name table, a group of buckets at
 * a time. Private to the registry; included by rain_bulk.cpp alone. */
#ifndef TESSARN_RAIN_BULK_NAMES_H
#define TESSARN_RAIN_BULK_NAMES_H

#include "rain_bulk_order.h"
#include "rain_bulk_rows.h"

namespace {

/* The rows' distinct names, for storing names new to an empty table without
 * a search: open-addressing sets whose slot holds 32 bits of a name's hash
 * and its first row plus one (0 when free), 8 bytes so that a million names
 * probe sets that fit in the cache better. The hash's top bits choose one of
 * `parts` sets, each a thread's alone, so that threads never share a slot. */
struct name_slot {
    uint32_t hash;
    uint32_t first_plus_one;
};

uint64_t load64(const char *bytes)
{
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

/* A hash of the name's bytes, a word at a time; a short name's bytes one by
 * one, a longer name's last bytes from the word that ends at its end, so that
 * no load leaves the name. */
uint32_t name_hash(const char *name, size_t length)
{
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15u; /* 2^64 / golden ratio, odd */
    uint64_t hash = uint64_t{length} * multiplier;
    const auto mix = [&hash](uint64_t word) {
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    };
    if (length < 8) {
        uint64_t word = 0;
        for (size_t i = 0; i < length; i++)
            word |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
        mix(word);
    } else {
        for (size_t i = 0; i + 8 < length; i += 8)
            mix(load64(name + i));
        mix(load64(name + length - 8));
    }
    return static_cast<uint32_t>(hash >> 32);
}

/* The slot of a name with that hash: the one holding it, or the free slot
 * where it belongs. capacity exceeds the number of names by half, so a free
 * slot exists and probes stay short; it is no power of two (which would
 * waste up to half the slots), so the search starts at the hash's share of
 * it, after a multiplication that makes the top bits depend on every bit:
 * the hash's own top bits choose the part and are the same for all. */
name_slot *slot_of(name_slot *slots, size_t capacity, const char *const *names, size_t row,
                   uint32_t hash)
{
    const uint32_t mixed = hash * 0x9E3779B1u; /* 2^32 / golden ratio, odd: a bijection */
    size_t i = static_cast<size_t>((uint64_t{mixed} * capacity) >> 32);
    for (;;) {
        name_slot *slot = &slots[i];
        if (slot->first_plus_one == 0 ||
            (slot->hash == hash && strcmp(names[slot->first_plus_one - 1], names[row]) == 0)) {
            slot->hash = hash;
            return slot;
        }
        i = i + 1 == capacity ? 0 : i + 1;
    }
}

/* Four bytes from at, the first in the lowest bits on every platform. */
uint32_t load32_in_order(const char *at)
{
    uint32_t word;
    memcpy(&word, at, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    return word;
}

/* A key's bucket as the table defines it: the sum of its bytes, each a
 * signed byte weighted by 256^(position mod 4), modulo the bucket count, a
 * negative remainder lifted by it. Four bytes at a time: their weighted sum
 * is the word they make, less 2 * 128 * 256^j for each byte j of 128 or
 * more, which as a signed byte counts 256 less. */
uint8_t bucket_of(const char *key, size_t length)
{
    int64_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const uint32_t word = load32_in_order(key + i);
        sum += int64_t{word} - (int64_t{word & 0x80808080u} << 1);
    }
    for (; i < length; i++)
        sum += int64_t{static_cast<signed char>(key[i])} * (int64_t{1} << (8 * (i % 4)));
    return static_cast<uint8_t>((sum % HT_BUCKET_COUNT + HT_BUCKET_COUNT) % HT_BUCKET_COUNT);
}

/* A row of a part, with its name's hash beside it so that the part's search
 * reads both in order. */
struct part_row {
    uint32_t hash, row;
};

/* The sets of a batch: part p's slots start at slots + starts[p] and number
 * starts[p + 1] - starts[p]. With more than one part, the
 * rows of part p are by_part[first_row[p] .. first_row[p + 1]), in row order,
 * so that each thread reads only its own parts' rows. */
struct name_sets {
    uint32_t *hashes; /* each row's */
    uint8_t *buckets; /* each row's key's, in the table */
    unsigned part_bits;
    size_t *starts, *first_row;
    part_row *by_part;
    name_slot *slots;
    spare_room for_slots, for_rows; /* lent by the sort, or empty */
    bool hashes_lent, by_part_lent, slots_lent;
};

/* count elements of `size` bytes from room when it has that many (unset:
 * they hold what the lender left), else fresh zeroed pages. */
void *borrow(spare_room &room, size_t count, size_t size, const char *what, bool &lent)
{
    const size_t bytes = count <= SIZE_MAX / size - 64 ? (count * size + 63) / 64 * 64 : SIZE_MAX;
    lent = room.at && bytes <= room.bytes;
    if (!lent)
        return allocate_pages(count, size, what);
    void *array = room.at;
    room.at += bytes;
    room.bytes -= bytes;
    return array;
}

void give_back(void *array, size_t count, size_t size, bool lent)
{
    if (!lent)
        release_pages(array, count, size);
}

size_t part_of(const name_sets &sets, uint32_t hash)
{
    return sets.part_bits == 0 ? 0 : hash >> (32 - sets.part_bits);
}

size_t parts_of(const name_sets &sets)
{
    return size_t{1} << sets.part_bits;
}

/* Hashes every row's name (and finds its bucket on the way), sizes each part's set to 1.5 times its
 * names and lists each part's rows. */
void size_sets(name_sets &sets, const batch &rows)
{
    const size_t parts = parts_of(sets);
    const unsigned threads = rows.threads;
    /* names_in[block * parts + p]: the rows of part p in the block, then where
     * the block's next one goes in by_part. */
    size_t *names_in = allocate<size_t>(threads * parts, "registration names");
    for_blocks(rows.count, threads, [&](size_t first, size_t last, unsigned block) {
        for (size_t i = first; i < last; i++) {
            const size_t length = strlen(rows.names[i]);
            sets.hashes[i] = name_hash(rows.names[i], length);
            sets.buckets[i] = bucket_of(rows.names[i], length);
            names_in[block * parts + part_of(sets, sets.hashes[i])]++;
        }
    });
    sets.starts = allocate_unset<size_t>(parts + 1, "registration names");
    sets.first_row = allocate_unset<size_t>(parts + 1, "registration names");
    sets.starts[0] = sets.first_row[0] = 0;
    for (size_t p = 0; p < parts; p++) {
        size_t names = 0;
        for (unsigned block = 0; block < threads; block++) {
            const size_t in_block = names_in[block * parts + p];
            names_in[block * parts + p] = sets.first_row[p] + names;
            names += in_block;
        }
        const size_t capacity = names + names / 2 + 1;
        sets.starts[p + 1] = sets.starts[p] + capacity;
        sets.first_row[p + 1] = sets.first_row[p] + names;
    }
    if (parts > 1) {
        sets.by_part = static_cast<part_row *>(borrow(sets.for_rows, rows.count, sizeof(part_row),
                                                      "registration names", sets.by_part_lent));
        for_blocks(rows.count, threads, [&](size_t first, size_t last, unsigned block) {
            for (size_t i = first; i < last; i++)
                sets.by_part[names_in[block * parts + part_of(sets, sets.hashes[i])]++] =
                    part_row{sets.hashes[i], static_cast<uint32_t>(i)};
        });
    }
    free(names_in);
}

constexpr uint32_t repeated_row = UINT32_MAX;

/* Finds the first row of each name of part p and returns how many rows
 * repeat a name. With stored, it also records where each row goes in the
 * table: stored[i] is the row whose node its name refers to (its newest), or
 * repeated_row for a row whose name an earlier row holds. */
size_t mark_repeats(const name_sets &sets, const batch &rows, size_t p, uint32_t *stored)
{
    name_slot *slots = sets.slots + sets.starts[p];
    const size_t capacity = sets.starts[p + 1] - sets.starts[p];
    size_t repeats = 0;
    for (size_t k = sets.first_row[p]; k < sets.first_row[p + 1]; k++) {
        const size_t i = sets.by_part ? sets.by_part[k].row : k;
        const uint32_t hash = sets.by_part ? sets.by_part[k].hash : sets.hashes[i];
        /* The row's name is read only on a match of hashes: a part's rows lie
         * far apart, and reading each name pointer would miss the cache. */
        name_slot *slot = slot_of(slots, capacity, rows.names, i, hash);
        if (slot->first_plus_one == 0) {
            slot->first_plus_one = static_cast<uint32_t>(i + 1);
            continue;
        }
        repeats++;
        if (stored) {
            stored[slot->first_plus_one - 1] = static_cast<uint32_t>(i);
            stored[i] = repeated_row;
        }
    }
    return repeats;
}

/* Finds the repeated names on every thread; returns how many rows repeat one
 * (recording them in stored when it is given). */
size_t find_repeats(name_sets &sets, const batch &rows, uint32_t *stored)
{
    const size_t parts = parts_of(sets);
    spare_room room = sets.for_slots; /* each search's slots in the same place */
    sets.slots = static_cast<name_slot *>(
        borrow(room, sets.starts[parts], sizeof(name_slot), "registration names", sets.slots_lent));
    size_t *repeats = allocate<size_t>(rows.threads, "registration names");
    run_tasks(rows.threads, [&](unsigned task) {
        for (size_t p = task; p < parts; p += rows.threads) {
            if (sets.slots_lent) /* each part's slots zeroed by its own thread */
                memset(sets.slots + sets.starts[p], 0,
                       (sets.starts[p + 1] - sets.starts[p]) * sizeof(name_slot));
            repeats[task] += mark_repeats(sets, rows, p, stored);
        }
    });
    size_t total = 0;
    for (unsigned task = 0; task < rows.threads; task++)
        total += repeats[task];
    free(repeats);
    give_back(sets.slots, sets.starts[parts], sizeof(name_slot), sets.slots_lent);
    return total;
}

/* Where each row goes in the table (see mark_repeats), or null when no name
 * repeats and every row's name refers to its own node; fills buckets with
 * each row's bucket in the table. Usually no name repeats: the search runs
 * once, and a second time to record the repeats. Its temporaries take the
 * sort's arrays when the batch kept them. */
uint32_t *stored_rows(const batch &rows, uint8_t *buckets)
{
    name_sets sets{NULL, buckets, 0, NULL, NULL, NULL, NULL, {}, {}, false, false, false};
    if (rows.sorted[0] && rows.sorted[1]) {
        sets.for_slots =
            spare_room{reinterpret_cast<char *>(rows.sorted[0]), rows.count * sizeof(keyed_row)};
        sets.for_rows =
            spare_room{reinterpret_cast<char *>(rows.sorted[1]), rows.count * sizeof(keyed_row)};
    }
    sets.hashes = static_cast<uint32_t *>(borrow(sets.for_rows, rows.count, sizeof(uint32_t),
                                                 "registration names", sets.hashes_lent));
    /* A few parts a thread, so that uneven parts even out, and parts of at
     * most names_per_part, whose slots stay in a core's cache while its rows
     * are searched: one set of millions misses the cache at every probe. */
    constexpr size_t names_per_part = size_t{1} << 15;
    while (sets.part_bits < 16 &&
           ((rows.threads > 1 && (1u << sets.part_bits) < 4 * rows.threads) ||
            rows.count >> sets.part_bits > names_per_part))
        sets.part_bits++;
    size_sets(sets, rows);
    uint32_t *stored = NULL;
    if (find_repeats(sets, rows, NULL) > 0) {
        stored = static_cast<uint32_t *>(
            allocate_pages(rows.count, sizeof(uint32_t), "registration names"));
        for (size_t i = 0; i < rows.count; i++)
            stored[i] = static_cast<uint32_t>(i);
        find_repeats(sets, rows, stored);
    }
    give_back(sets.by_part, rows.count, sizeof(part_row), sets.by_part_lent);
    free(sets.first_row);
    free(sets.starts);
    give_back(sets.hashes, rows.count, sizeof(uint32_t), sets.hashes_lent);
    return stored;
}

/* The rows to store, by their keys' buckets, which are cut into groups of
 * about equal rows: group g holds buckets first[g] to first[g + 1] - 1.
 * in_bucket[block * HT_BUCKET_COUNT + bucket] counts a block's rows to store
 * in a bucket. */
struct bucket_groups {
    uint8_t *buckets; /* each row's */
    size_t *in_bucket;
    size_t first[HT_BUCKET_COUNT + 1], count, most; /* most: the rows of the largest group */
};

bool to_store(const uint32_t *stored, size_t i)
{
    return !stored || stored[i] != repeated_row;
}

/* The groups of the rows whose buckets are given. */
bucket_groups group_buckets(const batch &rows, uint8_t *buckets, const uint32_t *stored,
                            size_t groups)
{
    bucket_groups cut{
        buckets,
        allocate<size_t>(size_t{rows.threads} * HT_BUCKET_COUNT, "registration names"),
        {},
        0,
        0};
    for_blocks(rows.count, rows.threads, [&](size_t first, size_t last, unsigned block) {
        for (size_t i = first; i < last; i++)
            cut.in_bucket[size_t{block} * HT_BUCKET_COUNT + cut.buckets[i]] += to_store(stored, i);
    });
    /* cppcheck takes in_bucket for the zeros calloc gave, not seeing the
     * threads above fill it. */
    const size_t share = rows.count / groups + 1;
    size_t before = 0, group_start = 0; /* rows to store before the bucket, and the group */
    size_t most = 0;
    for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++) {
        // cppcheck-suppress knownConditionTrueFalse
        if (before - group_start >= share) {
            most = before - group_start > most ? before - group_start : most;
            cut.first[++cut.count] = bucket;
            group_start = before;
        }
        for (unsigned block = 0; block < rows.threads; block++)
            before += cut.in_bucket[size_t{block} * HT_BUCKET_COUNT + bucket];
    }
    // cppcheck-suppress knownConditionTrueFalse
    cut.most = before - group_start > most ? before - group_start : most;
    cut.first[++cut.count] = HT_BUCKET_COUNT;
    return cut;
}

/* The pairs of group g's rows, in row order, each block writing its own. */
size_t gather_group(const batch &rows, const uint32_t *stored, const bucket_groups &cut, size_t g,
                    ht_pair *pairs)
{
    size_t *block_start_at = allocate<size_t>(size_t{rows.threads} + 1, "registration names");
    for (unsigned block = 0; block < rows.threads; block++) {
        size_t in_group = 0;
        for (size_t bucket = cut.first[g]; bucket < cut.first[g + 1]; bucket++)
            in_group += cut.in_bucket[size_t{block} * HT_BUCKET_COUNT + bucket];
        block_start_at[block + 1] = block_start_at[block] + in_group;
    }
    for_blocks(rows.count, rows.threads, [&](size_t first, size_t last, unsigned block) {
        ht_pair *out = pairs + block_start_at[block];
        for (size_t i = first; i < last; i++)
            if (cut.buckets[i] >= cut.first[g] && cut.buckets[i] < cut.first[g + 1] &&
                to_store(stored, i))
                *out++ = ht_pair{rows.names[i], node_of_row(rows, stored ? stored[i] : i)};
    });
    const size_t gathered = block_start_at[rows.threads];
    free(block_start_at);
    return gathered;
}

void release_sorted(batch &rows)
{
    for (keyed_row *&sorted : rows.sorted) {
        release_pages(sorted, rows.count, sizeof(keyed_row));
        sorted = NULL;
    }
}

/* Stores every row's node under its name as addStation would have: each name
 * refers to its newest row, and names new to the table go in in the order of
 * their first rows. Into an empty table every distinct name is new. The
 * pairs go in a group of buckets at a time: an array of every pair would
 * share the peak with the table's records, and as the chains are
 * independent, each bucket's rows in row order in one batch make the same
 * table, whose index then takes each bucket's records in one step. */
void store_names(batch &rows)
{
    if (ht_size() != 0 || rows.count >= UINT32_MAX) {
        release_sorted(rows);
        for (size_t i = 0; i < rows.count; i++)
            ht_insert(rows.names[i], node_of_row(rows, i));
        return;
    }
    auto *buckets = static_cast<uint8_t *>(allocate_pages(rows.count, 1, "registration names"));
    uint32_t *stored = stored_rows(rows, buckets);
    release_sorted(rows); /* before the table's records, which would share the peak with them */
    bucket_groups cut = group_buckets(rows, buckets, stored, 5);
    ht_pair *pairs = allocate_unset<ht_pair>(cut.most, "registration rows");
    for (size_t g = 0; g < cut.count; g++)
        ht_insert_new_batch(pairs, gather_group(rows, stored, cut, g, pairs), rows.threads);
    free(pairs);
    free(cut.in_bucket);
    release_pages(cut.buckets, rows.count, 1);
    release_pages(stored, rows.count, sizeof(uint32_t));
}

} // namespace

#endif
