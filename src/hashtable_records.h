/* The name table's records and their key copies, carved from blocks instead
 * of one malloc each, and the 32-bit references its index holds for them.
 * Private to the table; included by its one translation unit, so nothing here
 * is exported. */
#ifndef TESSARN_HASHTABLE_RECORDS_H
#define TESSARN_HASHTABLE_RECORDS_H

#include "hashtable.h"
#include "pages.h"

#include <bit>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#define TESSARN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARN_ASAN 1
#endif
#endif
#ifdef TESSARN_ASAN
#include <sanitizer/asan_interface.h>
/* A released record is poisoned, so that a read of it after ht_delete is
 * caught as it would be after free. */
#define TESSARN_POISON(at, bytes) ASAN_POISON_MEMORY_REGION(at, bytes)
#define TESSARN_UNPOISON(at, bytes) ASAN_UNPOISON_MEMORY_REGION(at, bytes)
#else
#define TESSARN_POISON(at, bytes) ((void)(at), (void)(bytes))
#define TESSARN_UNPOISON(at, bytes) ((void)(at), (void)(bytes))
#endif

[[noreturn]] static void out_of_memory(const char *what)
{
    fflush(stdout);
    fprintf(stderr, "out of memory: %s\n", what);
    exit(EXIT_FAILURE);
}

/* A record: the public fields, the key's length, then the key text, packed
 * with no padding between them. A length of UINT32_MAX or more is stored as
 * UINT32_MAX, and such a key is then measured and compared as a text. */
struct stored_record {
    ht_entry entry; /* first, so a record's address is its stored_record's */
    uint32_t length;
};

constexpr size_t record_header = offsetof(stored_record, length) + sizeof(uint32_t);
constexpr uint32_t long_key = UINT32_MAX;

/* Records are placed at multiples of 8 bytes, which the references count in. */
constexpr size_t record_unit = 8;

static inline const stored_record *stored(const ht_entry *record)
{
    return reinterpret_cast<const stored_record *>(record);
}

static inline const char *key_text(const ht_entry *record)
{
    return reinterpret_cast<const char *>(record) + record_header;
}

static inline size_t key_length(const ht_entry *record)
{
    const uint32_t length = stored(record)->length;
    return length == long_key ? strlen(key_text(record)) : length;
}

/* The bytes a record of a key of this length takes, a whole number of units;
 * a key too long for any record ends the process rather than wrap. */
static inline size_t record_bytes(size_t length)
{
    if (length > SIZE_MAX / 2)
        out_of_memory("table record");
    return (record_header + length + 1 + record_unit - 1) / record_unit * record_unit;
}

/* Copies the key and its NUL to copy. 8 to 16 bytes go as two words from
 * both ends, overlapping, with no call: most names are that long. */
static inline void copy_key(char *copy, const char *key, size_t length)
{
    const size_t bytes = length + 1;
    if (bytes < 8 || bytes > 16) {
        memcpy(copy, key, bytes);
        return;
    }
    uint64_t first, last;
    memcpy(&first, key, 8);
    memcpy(&last, key + bytes - 8, 8);
    memcpy(copy, &first, 8);
    memcpy(copy + bytes - 8, &last, 8);
}

/* Fills a record at memory for the key and links it before next. */
static inline ht_entry *make_record(void *memory, const char *key, size_t length,
                                    struct bst_node *value, ht_entry *next)
{
    auto *s = static_cast<stored_record *>(memory);
    char *copy = static_cast<char *>(memory) + record_header;
    copy_key(copy, key, length);
    s->length = length < long_key ? static_cast<uint32_t>(length) : long_key;
    s->entry = ht_entry{copy, value, next};
    return &s->entry;
}

/* ---- References ----
 *
 * The index names a record by 32 bits, half a pointer: a span number and the
 * record's offset in units within that span. Every block of records is
 * registered as one or more consecutive spans of span_bytes, so a record's
 * address is its span's base plus its offset. 2^13 spans of 4 MiB reach
 * 32 GiB of records. */
constexpr unsigned offset_bits = 19;
constexpr size_t span_bytes = record_unit << offset_bits;
constexpr size_t max_spans = size_t{1} << (32 - offset_bits);

/* bases[s]: the address of span s. Fixed, so that registering a block never
 * allocates; pages of it never used are never touched. */
struct record_spans {
    char *bases[max_spans];
    size_t count;
};

static record_spans spans;

static inline ht_entry *record_of(uint32_t ref)
{
    return reinterpret_cast<ht_entry *>(spans.bases[ref >> offset_bits] +
                                        size_t{ref & ((1u << offset_bits) - 1)} * record_unit);
}

/* Registers a block as spans; returns the first span's number. */
static size_t register_block(char *block, size_t bytes)
{
    const size_t needed = (bytes + span_bytes - 1) / span_bytes;
    if (needed > max_spans - spans.count)
        out_of_memory("table record");
    const size_t first = spans.count;
    for (size_t i = 0; i < needed; i++)
        spans.bases[first + i] = block + i * span_bytes;
    spans.count += needed;
    return first;
}

/* A block of records, as registered: where it starts and its first span. */
struct record_block {
    char *base;
    size_t bytes;
    size_t first_span;
};

static inline uint32_t ref_in(const record_block &block, const void *record)
{
    const size_t offset = static_cast<size_t>(static_cast<const char *>(record) - block.base);
    /* A span holds 2^offset_bits units, so its number and the offset in it
     * are one count of units from the block's first span. */
    return static_cast<uint32_t>((block.first_span << offset_bits) + offset / record_unit);
}

/* The blocks, in the order they were made, for the references of records
 * whose block is not at hand (a bucket's first records moving to its hashed
 * index). Each block has a span of its own at least, so max_spans bound them. */
struct block_list {
    record_block blocks[max_spans];
    size_t count;
};

static block_list blocks;

/* The record's reference, its block looked for first at *hint, which is
 * set to the block found: a chain's records mostly lie in one block, so a
 * walk along it finds each at once rather than by a search. */
static uint32_t ref_near(const ht_entry *record, size_t *hint)
{
    const char *at = reinterpret_cast<const char *>(record);
    if (const record_block &guess = blocks.blocks[*hint];
        *hint < blocks.count && at >= guess.base && at < guess.base + guess.bytes)
        return ref_in(guess, record);
    for (size_t i = blocks.count; i-- > 0;)
        if (at >= blocks.blocks[i].base && at < blocks.blocks[i].base + blocks.blocks[i].bytes) {
            *hint = i;
            return ref_in(blocks.blocks[i], record);
        }
    __builtin_unreachable(); /* every record lies in a block */
}

static uint32_t ref_of(const ht_entry *record)
{
    const char *at = reinterpret_cast<const char *>(record);
    for (size_t i = blocks.count; i-- > 0;)
        if (at >= blocks.blocks[i].base && at < blocks.blocks[i].base + blocks.blocks[i].bytes)
            return ref_in(blocks.blocks[i], record);
    __builtin_unreachable(); /* every record lies in a block */
}

/* Huge pages where the platform gives them: a block of millions of records
 * otherwise costs a page fault every 4 KiB. Without them the block is plain
 * memory, just as fast to use once touched. */
constexpr size_t huge_page = size_t{2} << 20;

/* A new block of at least bytes, registered. */
static record_block new_block(size_t bytes)
{
    void *memory = nullptr;
    if (bytes >= huge_page) {
        /* Pages of their own, the bulk registration's spare ones first: its
         * sort's arrays, already touched, hold the records that follow it.
         * Not rounded up to a huge page, whose rest would be touched and
         * never used. */
        memory = tessarn_internal::allocate_unset_pages(bytes, 1, "table record");
    } else if (!(memory = malloc(bytes))) {
        out_of_memory("table record");
    }
    char *base = static_cast<char *>(memory);
    const record_block block{base, bytes, register_block(base, bytes)};
    blocks.blocks[blocks.count++] = block;
    return block;
}

/* ---- Allocation and release ----
 *
 * Single records are cut from the current block, in blocks that double from
 * 4 KiB up to 4 MiB so that a small table stays small. A released record goes
 * on the free list of its size class and is reused by the next record of that
 * class: records of up to 1 KiB are classed by their exact size, longer ones
 * are given a power of two and classed by it. Blocks go back only all at once,
 * in release_blocks, so every record stays reachable from the block list. */
constexpr size_t exact_classes = 1024 / record_unit;
constexpr size_t size_classes = exact_classes + 64;

struct record_arena {
    char *next, *end;  /* the rest of the current block */
    record_block at;   /* the current block */
    size_t next_block; /* the size of the next block */
    void *free_lists[size_classes];
};

static record_arena arena = {nullptr, nullptr, {}, 4096, {}};

static size_t size_class(size_t bytes)
{
    if (bytes <= 1024)
        return bytes / record_unit;
    return exact_classes + static_cast<size_t>(std::bit_width(bytes - 1));
}

/* The bytes a record actually takes: longer records have their class's. */
static size_t allocated_bytes(size_t bytes)
{
    return bytes <= 1024 ? bytes : size_t{1} << std::bit_width(bytes - 1);
}

/* bytes of fresh memory from the current block, or from a new one if the
 * current block has not that much left; *block is set to its block. */
static char *carve(size_t bytes, record_block *block)
{
    if (static_cast<size_t>(arena.end - arena.next) < bytes) {
        const size_t size = bytes > arena.next_block ? bytes : arena.next_block;
        if (arena.next_block < span_bytes)
            arena.next_block *= 2;
        arena.at = new_block(size);
        arena.next = arena.at.base;
        arena.end = arena.at.base + arena.at.bytes;
    }
    char *memory = arena.next;
    arena.next += bytes;
    *block = arena.at;
    return memory;
}

/* The bytes a record of a key of this length takes in its block. */
static inline size_t record_room(size_t length)
{
    return allocated_bytes(record_bytes(length));
}

/* Memory for a record of a key of this length, and its reference. */
static void *allocate_record(size_t length, uint32_t *ref)
{
    const size_t bytes = record_room(length);
    void **list = &arena.free_lists[size_class(bytes)];
    if (*list) {
        void *reused = *list;
        TESSARN_UNPOISON(reused, bytes);
        memcpy(static_cast<void *>(list), reused, sizeof(void *));
        *ref = ref_of(static_cast<ht_entry *>(reused));
        return reused;
    }
    record_block block;
    char *memory = carve(bytes, &block);
    *ref = ref_in(block, memory);
    return memory;
}

/* Records written one after another, as a batch's are, taken in turn: each
 * one's reference is counted on from the first's. */
struct record_cursor {
    char *at;
    uint32_t ref;
};

struct new_record {
    ht_entry *record;
    size_t length;
    uint32_t ref;
};

static new_record take_record(record_cursor &cursor)
{
    auto *record = reinterpret_cast<ht_entry *>(cursor.at);
    const size_t length = key_length(record), room = record_room(length);
    const new_record taken{record, length, cursor.ref};
    cursor.at += room;
    cursor.ref += static_cast<uint32_t>(room / record_unit);
    return taken;
}

/* Puts a record's memory on its class's free list. */
static void release_record(ht_entry *record)
{
    const size_t bytes = record_room(key_length(record));
    void **list = &arena.free_lists[size_class(bytes)];
    memcpy(static_cast<void *>(record), list, sizeof(void *));
    *list = record;
    TESSARN_POISON(reinterpret_cast<char *>(record) + sizeof(void *), bytes - sizeof(void *));
}

/* Gives back every block, and with them every record and key copy, and
 * starts the arena, the spans and the block list afresh. */
static void release_blocks()
{
    for (size_t i = 0; i < blocks.count; i++) {
        const record_block &block = blocks.blocks[i];
        TESSARN_UNPOISON(block.base, block.bytes); /* for whatever reuses the memory */
        if (block.bytes >= huge_page)
            tessarn_internal::release_pages(block.base, block.bytes, 1);
        else
            free(block.base);
    }
    blocks.count = 0;
    spans.count = 0;
    arena = record_arena{nullptr, nullptr, {}, 4096, {}};
}

#endif
