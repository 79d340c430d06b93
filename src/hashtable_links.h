/* Each record's neighbours in its chain, so that ht_delete unlinks a record
 * without walking its chain. Made by one walk over the chains at the first
 * deletion, kept up by single insertions and deletions from then on, and
 * dropped by a batch and by ht_init: a table that nothing is deleted from
 * never holds them, so a load costs no byte more. Private to the table;
 * included by its one translation unit, so nothing here is exported. */
#ifndef TESSARN_HASHTABLE_LINKS_H
#define TESSARN_HASHTABLE_LINKS_H

#include "hashtable.h"
#include "hashtable_records.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

/* The references of a record's predecessor and successor in its chain;
 * no_record past either end. Both are kept so that a deletion finds every
 * entry it changes from its own without turning an address into a
 * reference: that search, on the record just read, held the next deletion
 * back and cost as much as the lookup. */
constexpr uint32_t no_record = UINT32_MAX;

struct chain_links {
    uint32_t previous, next;
};

/* The neighbours of the record of reference r are of_span[r's span][r's unit
 * in it >> granule_shift]: a plain array beside each span of records, read
 * and written without a search. Records start at least min_record_units
 * apart, so one entry for each 2^granule_shift units is never shared. */
constexpr size_t min_record_units = (record_header + 1 + record_unit - 1) / record_unit;
constexpr unsigned granule_shift = std::bit_width(min_record_units) - 1;

struct back_links {
    chain_links *of_span[max_spans];
    size_t spans;                    /* of_span[0..spans) are made; 0: no links */
    uint32_t heads[HT_BUCKET_COUNT]; /* each chain's head, or no_record */
};

static back_links links;

static inline chain_links &links_of(uint32_t ref)
{
    return links.of_span[ref >> offset_bits][(ref & ((1u << offset_bits) - 1)) >> granule_shift];
}

/* The units of span number span, or 0 if no block holds it. */
static size_t units_in_span(size_t span)
{
    for (size_t i = blocks.count; i-- > 0;) {
        const record_block &block = blocks.blocks[i];
        const size_t first = block.first_span;
        if (span >= first && span < first + (block.bytes + span_bytes - 1) / span_bytes) {
            const size_t bytes = std::min(span_bytes, block.bytes - (span - first) * span_bytes);
            return (bytes + record_unit - 1) / record_unit;
        }
    }
    return 0;
}

/* An array for a span's links: a full span's in huge pages where the system
 * gives them, as deletions read and write it at random. Null without memory. */
static chain_links *new_links_array(size_t entries)
{
    const size_t bytes = entries * sizeof(chain_links);
    if (bytes < huge_page)
        return static_cast<chain_links *>(malloc(bytes));
    void *memory = nullptr;
    if (posix_memalign(&memory, huge_page, bytes) != 0)
        return nullptr;
#ifdef MADV_HUGEPAGE
    (void)madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<chain_links *>(memory);
}

static void drop_links()
{
    for (size_t s = 0; s < links.spans; s++) {
        free(links.of_span[s]);
        links.of_span[s] = nullptr;
    }
    links.spans = 0;
}

/* Makes the entries of every span registered, up to spans.count; false,
 * with the links dropped, when there is no memory for them. */
static bool cover_spans()
{
    for (; links.spans < spans.count; links.spans++) {
        const size_t entries = (units_in_span(links.spans) >> granule_shift) + 1;
        links.of_span[links.spans] = new_links_array(entries);
        if (!links.of_span[links.spans]) {
            drop_links();
            return false;
        }
    }
    return true;
}

/* Makes the links from the chains; false when there is no memory for them
 * (the caller then walks the chain). The chains are walked a step each in
 * turn, so that the reads of 77 of them overlap. */
static bool make_links()
{
    if (spans.count == 0 || !cover_spans())
        return false;
    ht_entry *at[HT_BUCKET_COUNT];
    uint32_t previous[HT_BUCKET_COUNT];
    size_t block_hint[HT_BUCKET_COUNT] = {};
    std::copy(std::begin(table), std::end(table), at);
    std::fill(std::begin(previous), std::end(previous), no_record);
    std::fill(std::begin(links.heads), std::end(links.heads), no_record);
    for (bool more = true; more;) {
        more = false;
        for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++)
            if (const ht_entry *record = at[bucket]) {
                const uint32_t ref = ref_near(record, &block_hint[bucket]);
                links_of(ref) = chain_links{previous[bucket], no_record};
                (previous[bucket] == no_record ? links.heads[bucket]
                                               : links_of(previous[bucket]).next) = ref;
                previous[bucket] = ref;
                at[bucket] = record->next;
                more = true;
            }
    }
    return true;
}

/* A new head record, of reference ref, of the bucket's chain, while the
 * links are made. */
static void link_new_head(uint32_t ref, size_t bucket)
{
    if (links.spans == 0 || !cover_spans()) /* the record may lie in a new span */
        return;
    const uint32_t old_head = links.heads[bucket];
    links_of(ref) = chain_links{no_record, old_head};
    if (old_head != no_record)
        links_of(old_head).previous = ref;
    links.heads[bucket] = ref;
}

/* Unlinks doomed, of reference ref, from its chain and the links; bucket()
 * gives its bucket, asked only when doomed is the chain's head. */
template <typename Bucket> static void unlink_linked(ht_entry *doomed, uint32_t ref, Bucket bucket)
{
    const chain_links around = links_of(ref);
    if (around.previous == no_record) {
        const size_t b = bucket();
        table[b] = doomed->next;
        links.heads[b] = around.next;
    } else {
        record_of(around.previous)->next = doomed->next;
        links_of(around.previous).next = around.next;
    }
    if (around.next != no_record)
        links_of(around.next).previous = around.previous;
}

#endif
