/* Each record's predecessor in its chain, so that ht_delete unlinks a record
 * without walking its chain. Made by one walk over the chains at the first
 * deletion, kept up by single insertions and deletions from then on, and
 * dropped by a batch and by ht_init: a table that nothing is deleted from
 * never holds it, so a load costs no byte more. Private to the table;
 * included by its one translation unit, so nothing here is exported. */
#ifndef TESSARN_HASHTABLE_LINKS_H
#define TESSARN_HASHTABLE_LINKS_H

#include "hashtable.h"
#include "hashtable_records.h"

#include <algorithm>
#include <iterator>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

/* An open-addressing map from a record to its predecessor (null: the head
 * of its chain), probed linearly and at most half full. */
struct back_link {
    const ht_entry *record; /* null: a free slot */
    ht_entry *previous;
};

struct back_links {
    back_link *slots; /* null: not made, or dropped */
    size_t mask;      /* slots - 1, a power of two less one */
    size_t used;
};

static back_links links;

/* The slot a record's probe starts at. Records lie 8 bytes apart at least:
 * the low bits say nothing. */
static size_t home_slot(const back_links &map, const ht_entry *record)
{
    const uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record) >> 3);
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15u) >> 32) & map.mask;
}

/* The record's slot, or the free slot where it would go. */
static size_t link_slot(const back_links &map, const ht_entry *record)
{
    size_t slot = home_slot(map, record);
    while (map.slots[slot].record && map.slots[slot].record != record)
        slot = (slot + 1) & map.mask;
    return slot;
}

/* slots zeroed back links, or null when there is no memory for them. A
 * large map is asked for huge pages: its reads fall anywhere in it, and with
 * small pages nearly each would miss the address cache as well. */
static back_link *allocate_links(size_t slots)
{
    if (slots > SIZE_MAX / sizeof(back_link))
        return nullptr;
    const size_t bytes = slots * sizeof(back_link);
    if (bytes < huge_page)
        return static_cast<back_link *>(calloc(slots, sizeof(back_link)));
    void *memory = aligned_alloc(huge_page, bytes); /* bytes: a power of two from 2 MiB */
    if (!memory)
        return nullptr;
#ifdef MADV_HUGEPAGE
    (void)madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<back_link *>(memset(memory, 0, bytes));
}

static void drop_links()
{
    free(links.slots);
    links = back_links{};
}

/* Sets record's predecessor; false (the map dropped) when the map would be
 * over half full. */
static bool set_link(const ht_entry *record, ht_entry *previous)
{
    const size_t slot = link_slot(links, record);
    if (!links.slots[slot].record) {
        if (links.used + 1 > (links.mask + 1) / 2) {
            drop_links(); /* made afresh, twice the size, at the next deletion */
            return false;
        }
        links.used++;
    }
    links.slots[slot] = back_link{record, previous};
    return true;
}

/* Removes record from the map, moving back each record after it in its run
 * whose probe would otherwise stop at the hole. */
static void erase_link(const ht_entry *record)
{
    size_t hole = link_slot(links, record);
    links.slots[hole] = back_link{};
    links.used--;
    for (size_t at = (hole + 1) & links.mask; links.slots[at].record; at = (at + 1) & links.mask) {
        const size_t home = home_slot(links, links.slots[at].record);
        const bool passes_hole = hole < at ? home <= hole || home > at : home <= hole && home > at;
        if (passes_hole) {
            links.slots[hole] = links.slots[at];
            links.slots[at] = back_link{};
            hole = at;
        }
    }
}

/* Makes the map from the chains, for count records; false when there is no
 * memory for it (the caller then walks the chain). The chains are walked a
 * step each in turn, so that the reads of 77 of them overlap. */
static bool make_links(size_t count)
{
    size_t slots = 16;
    while (slots / 2 < count + 1)
        slots *= 2;
    links.slots = allocate_links(slots);
    if (!links.slots)
        return false;
    links.mask = slots - 1;
    links.used = count;
    ht_entry *at[HT_BUCKET_COUNT], *previous[HT_BUCKET_COUNT] = {};
    std::copy(std::begin(table), std::end(table), at);
    for (bool more = true; more;) {
        more = false;
        for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++)
            if (ht_entry *record = at[bucket]) {
                links.slots[link_slot(links, record)] = back_link{record, previous[bucket]};
                previous[bucket] = record;
                at[bucket] = record->next;
                more = true;
            }
    }
    return true;
}

/* Asks for the back links of a record about to be deleted and of the record
 * after it, whose reads then overlap the deletion's other work. */
static void fetch_links(const ht_entry *doomed)
{
    if (!links.slots)
        return;
    __builtin_prefetch(&links.slots[home_slot(links, doomed)]);
    if (doomed->next)
        __builtin_prefetch(&links.slots[home_slot(links, doomed->next)]);
}

/* A new head record before old_head in its chain, when the map is made. */
static void link_new_head(ht_entry *record, ht_entry *old_head)
{
    if (links.slots && set_link(record, nullptr) && old_head)
        set_link(old_head, record);
}

#endif
