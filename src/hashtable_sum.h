/* The name table's sum of a key: its bucket and its tag. Private to the
 * table; included by its one translation unit, so nothing here is exported. */
#ifndef TESSARN_HASHTABLE_SUM_H
#define TESSARN_HASHTABLE_SUM_H

#include "hashtable.h"

#include <array>
#include <bit>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* SSE2 is part of every x86-64 processor. TESSARN_PORTABLE builds the plain
 * C++ path everywhere, so that the tests can check it on any machine. */
#if defined(__SSE2__) && defined(__x86_64__) && !defined(TESSARN_PORTABLE)
#define TESSARN_VECTOR 1
#include <emmintrin.h>
#else
#define TESSARN_VECTOR 0
#endif

static inline uint64_t load64(const char *bytes)
{
    uint64_t w;
    memcpy(&w, bytes, sizeof w);
    return w;
}

static inline uint32_t load32(const char *bytes)
{
    uint32_t w;
    memcpy(&w, bytes, sizeof w);
    return w;
}

/* ---- The sum of a key's bytes ----
 *
 * Byte i counts as a signed value, -128..127, weighted by 256^(i mod 4).
 * Biased by 0x80 it is unsigned, 0..255, so four biased bytes read as one
 * little-endian 32-bit word are their weighted sum at once; the bias's own
 * part, 128 times the weights of the key's positions, is taken off at the
 * end, where the lift (below) is added. Every load stays inside the key: the
 * last bytes come from a word that ends at the key's end, shifted down so
 * that the bytes already summed drop out and the rest keep their places. */

constexpr uint64_t bias = 0x8080808080808080u;

/* The biased word's two 32-bit halves, each the weighted sum of four bytes. */
static uint64_t halves(uint64_t biased)
{
    return (biased & 0xFFFFFFFFu) + (biased >> 32);
}

/* 128 times the weights of positions 0..length-1, each group of four
 * weighing 1 + 256 + 65536 + 16777216, the rest of the last group's weights
 * the low bytes of that. Worked out in 64 bits: with a 32-bit size_t the
 * groups' weight would wrap from 1,024 bytes on. */
constexpr uint64_t computed_bias_weight(size_t length)
{
    const uint64_t rest = 0x1010101u & ((uint64_t{1} << (8 * (length % 4))) - 1);
    return 128 * (uint64_t{length / 4} * 0x1010101u + rest);
}

/* A multiple of the bucket count that lifts every key's sum above zero, so
 * that its bucket is an unsigned remainder (a multiplication) with no branch
 * for the negative sums of keys with bytes 0x80..0xFF. A key shorter than
 * 2^33 bytes has a sum inside +-2^62, well within the lift's reach. */
constexpr uint64_t lift = (uint64_t{1} << 63) / HT_BUCKET_COUNT * HT_BUCKET_COUNT;

using lift_table = std::array<uint64_t, 33>;

constexpr lift_table lift_less_bias_table()
{
    lift_table lifts{};
    for (size_t length = 0; length < lifts.size(); length++)
        lifts[length] = lift - computed_bias_weight(length);
    return lifts;
}

/* What turns a biased sum into a lifted one, for the lengths of most names
 * read from a table: one load and one addition on every lookup. */
constexpr lift_table lift_less_bias = lift_less_bias_table();

[[gnu::always_inline]] static inline uint64_t lift_less_bias_of(size_t length)
{
    return length < lift_less_bias.size() ? lift_less_bias[length]
                                          : lift - computed_bias_weight(length);
}

/* The biased sum of the key's last rest bytes, 1 to 7 of them: the word that
 * ends at the key's end, shifted so that the bytes before them drop out. */
static uint64_t last_bytes_sum(const char *key, size_t length, size_t rest)
{
    return halves((load64(key + length - 8) ^ bias) >> (8 * (8 - rest)));
}

static uint64_t biased_byte(const char *key, size_t i)
{
    return static_cast<unsigned char>(key[i]) ^ 0x80u;
}

/* The biased sum of a key of fewer than 8 bytes: two words from both ends
 * from 4 bytes on, else the first, middle and last byte, which for 1 to 3
 * bytes are every byte, each counted once. */
[[gnu::always_inline]] static inline uint64_t short_biased_sum(const char *key, size_t length)
{
    if (length >= 4) {
        const uint64_t first = load32(key) ^ 0x80808080u;
        const uint64_t last =
            uint64_t{load32(key + length - 4) ^ 0x80808080u} >> (8 * (8 - length));
        return first + last;
    }
    if (length == 0)
        return 0;
    return biased_byte(key, 0) + (length >= 2 ? biased_byte(key, 1) << 8 : 0) +
           (length == 3 ? biased_byte(key, 2) << 16 : 0);
}

/* The biased sum of a key of 8 bytes or more, a word of 8 at a time. Two
 * running sums let the additions of neighbouring words overlap. */
static uint64_t long_biased_sum(const char *key, size_t length)
{
    uint64_t even = 0, odd = 0;
    size_t done = 0;
#if TESSARN_VECTOR
    /* 16 bytes a step: the four biased 32-bit lanes widened into two 64-bit
     * sums, half the instructions of two words. The word loop below is the
     * portable path, which TESSARN_PORTABLE builds and CI tests. */
    const __m128i lane_bias = _mm_set1_epi8(static_cast<char>(0x80)), zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (; done + 16 <= length; done += 16) {
        const __m128i bytes = _mm_xor_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + done)), lane_bias);
        /* __m128i is a vector of two 64-bit lanes: + adds lane by lane. */
        sums += _mm_unpacklo_epi32(bytes, zero) + _mm_unpackhi_epi32(bytes, zero);
    }
    even = static_cast<uint64_t>(_mm_cvtsi128_si64(sums));
    odd = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#else
    for (; done + 16 <= length; done += 16) {
        even += halves(load64(key + done) ^ bias);
        odd += halves(load64(key + done + 8) ^ bias);
    }
#endif
    if (done + 8 <= length) {
        even += halves(load64(key + done) ^ bias);
        done += 8;
    }
    if (done < length) /* 1 to 7 bytes left; done is a multiple of 8 */
        odd += last_bytes_sum(key, length, length - done);
    return even + odd;
}

/* The biased sum of a key of 8 to 32 bytes: its whole words, then the last
 * one shifted so that the bytes already summed drop out. No loop, no call. */
[[gnu::always_inline]] static inline uint64_t medium_biased_sum(const char *key, size_t length)
{
    const size_t words = length / 8, rest = length % 8;
    uint64_t sum = halves(load64(key) ^ bias);
    if (words >= 2)
        sum += halves(load64(key + 8) ^ bias);
    if (words >= 3)
        sum += halves(load64(key + 16) ^ bias);
    if (words >= 4)
        sum += halves(load64(key + 24) ^ bias);
    if (rest > 0)
        sum += last_bytes_sum(key, length, rest);
    return sum;
}

/* The sum that chooses a key's bucket, lifted. Inlined, with the short
 * cases first: most names need two or three loads and no loop. */
[[gnu::always_inline]] static inline uint64_t lifted_sum_of(const char *key, size_t length)
{
    static_assert(std::endian::native == std::endian::little ||
                  std::endian::native == std::endian::big);
    if constexpr (std::endian::native == std::endian::big) { /* words would weigh bytes backwards */
        int64_t sum = 0;
        for (size_t i = 0; i < length; i++)
            sum += static_cast<int64_t>(static_cast<signed char>(key[i])) << (8 * (i % 4));
        return static_cast<uint64_t>(sum) + lift;
    }
    uint64_t biased;
    if (length < 8)
        biased = short_biased_sum(key, length);
    else if (length <= 32)
        biased = medium_biased_sum(key, length);
    else
        biased = long_biased_sum(key, length);
    return biased + lift_less_bias_of(length);
}

/* A key being looked for: the text, its length, its bucket and its tag. */
struct probe {
    const char *key;
    size_t length;
    size_t bucket;
    uint8_t tag;
};

/* The bucket of a key, always in 0..HT_BUCKET_COUNT-1 since the lift is a
 * multiple of the bucket count, and its tag: seven more bits of the sum,
 * which tell apart the keys of one bucket, with the high bit set so that no
 * tag is 0. */
[[gnu::always_inline]] static inline probe probe_of(const char *key, size_t length)
{
    const uint64_t sum = lifted_sum_of(key, length);
    /* Division by the constant 77 is a multiplication. */
    const uint64_t quotient = sum / HT_BUCKET_COUNT;
    const uint64_t mixed = quotient ^ (quotient >> 7) ^ length;
    return probe{key, length, static_cast<size_t>(sum % HT_BUCKET_COUNT),
                 static_cast<uint8_t>(0x80u | (mixed & 0x7Fu))};
}

[[gnu::always_inline]] static inline probe make_probe(const char *key)
{
    return probe_of(key, strlen(key));
}

#endif
