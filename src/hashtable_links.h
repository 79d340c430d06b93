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

/* The predecessor of the record of reference r is the record of reference
 * of_span[r's span][r's unit in it], or no_record for a chain's head: a
 * plain array beside each span of records, so that a deletion reads its
 * record's entry and writes its successor's without a search, and can ask
 * for the entry as soon as the index gives the record's reference. The last
 * unit of a span never starts a record (one takes four units at least). */
constexpr uint32_t no_record = UINT32_MAX;

struct back_links {
    uint32_t *of_span[max_spans];
    size_t spans; /* of_span[0..spans) are made; 0: no back links */
};

static back_links links;

static inline uint32_t *link_of(uint32_t ref)
{
    return &links.of_span[ref >> offset_bits][ref & ((1u << offset_bits) - 1)];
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

static void drop_links()
{
    for (size_t s = 0; s < links.spans; s++) {
        free(links.of_span[s]);
        links.of_span[s] = nullptr;
    }
    links.spans = 0;
}

/* Makes the entries of every span registered, up to spans.count; false,
 * with the back links dropped, when there is no memory for them. */
static bool cover_spans()
{
    for (; links.spans < spans.count; links.spans++) {
        const size_t units = units_in_span(links.spans);
        links.of_span[links.spans] =
            static_cast<uint32_t *>(malloc((units > 0 ? units : 1) * sizeof(uint32_t)));
        if (!links.of_span[links.spans]) {
            drop_links();
            return false;
        }
    }
    return true;
}

/* Makes the back links from the chains; false when there is no memory for
 * them (the caller then walks the chain). The chains are walked a step each
 * in turn, so that the reads of 77 of them overlap. */
static bool make_links()
{
    if (spans.count == 0 || !cover_spans())
        return false;
    ht_entry *at[HT_BUCKET_COUNT];
    uint32_t previous[HT_BUCKET_COUNT];
    std::copy(std::begin(table), std::end(table), at);
    std::fill(std::begin(previous), std::end(previous), no_record);
    for (bool more = true; more;) {
        more = false;
        for (size_t bucket = 0; bucket < HT_BUCKET_COUNT; bucket++)
            if (const ht_entry *record = at[bucket]) {
                const uint32_t ref = ref_of(record);
                *link_of(ref) = previous[bucket];
                previous[bucket] = ref;
                at[bucket] = record->next;
                more = true;
            }
    }
    return true;
}

/* A new head record, of reference ref, before old_head in its chain, while
 * the back links are made. */
static void link_new_head(uint32_t ref, const ht_entry *old_head)
{
    if (links.spans == 0 || !cover_spans()) /* the record may lie in a new span */
        return;
    *link_of(ref) = no_record;
    if (old_head)
        *link_of(ref_of(old_head)) = ref;
}

/* Unlinks doomed, of reference ref, from the back links, and returns its
 * predecessor's reference, or no_record for a chain's head. */
static uint32_t unlink_back(const ht_entry *doomed, uint32_t ref)
{
    const uint32_t previous = *link_of(ref);
    if (doomed->next)
        *link_of(ref_of(doomed->next)) = previous;
    return previous;
}

#endif
