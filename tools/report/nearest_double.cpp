#include "nearest_double.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// 10^-places as m * 2^exponent, m the 128 bits below the power's first one
// bit, truncated: the true power lies within one unit of m's lowest bit above.
struct Power {
    uint64_t high, low;
    int exponent;
};

// floor(2^383 / 10^k) for each k is the previous one divided by 10 (floors
// of floors compose), on 32-bit limbs so that the compiler evaluates it
// anywhere; its top 128 bits are the power.
constexpr std::array<Power, nearest_double_places + 1> make_powers()
{
    constexpr int limbs = 12; // 384 bits: 10^-63 still keeps 128 bits
    std::array<uint32_t, limbs> number{};
    number[limbs - 1] = uint32_t{1} << 31; // 2^383, most significant limb last
    std::array<Power, nearest_double_places + 1> table{};
    for (int k = 0; k <= nearest_double_places; k++) {
        int top = limbs - 1;
        while (number[top] == 0)
            top--;
        int bit = 31;
        while (!(number[top] >> bit & 1))
            bit--;
        const int first = top * 32 + bit; // the highest one bit's position
        uint64_t words[2] = {0, 0};       // bits first - 127 to first, high word first
        for (int b = 0; b < 128; b++) {
            const int at = first - b;
            const uint64_t one = number[at / 32] >> (at % 32) & 1;
            words[b / 64] |= one << (63 - b % 64);
        }
        table[k] = Power{words[0], words[1], first - 127 - 383};
        uint64_t remainder = 0;
        for (int limb = limbs - 1; limb >= 0; limb--) {
            const uint64_t part = remainder << 32 | number[limb];
            number[limb] = static_cast<uint32_t>(part / 10);
            remainder = part % 10;
        }
    }
    return table;
}

constexpr std::array<Power, nearest_double_places + 1> powers = make_powers();

struct Wide {
    uint64_t high, low;
};

// The 128-bit product; in 32-bit halves where the compiler has no 128-bit type.
Wide multiply(uint64_t a, uint64_t b)
{
#ifdef __SIZEOF_INT128__
    __extension__ using u128 = unsigned __int128;
    const u128 product = static_cast<u128>(a) * b;
    return Wide{static_cast<uint64_t>(product >> 64), static_cast<uint64_t>(product)};
#else
    const uint64_t a_low = a & 0xFFFFFFFF, a_high = a >> 32;
    const uint64_t b_low = b & 0xFFFFFFFF, b_high = b >> 32;
    const uint64_t low = a_low * b_low, middle_one = a_high * b_low, middle_two = a_low * b_high;
    const uint64_t middle = (low >> 32) + (middle_one & 0xFFFFFFFF) + (middle_two & 0xFFFFFFFF);
    return Wide{a_high * b_high + (middle_one >> 32) + (middle_two >> 32) + (middle >> 32),
                middle << 32 | (low & 0xFFFFFFFF)};
#endif
}

// The top 192 bits of significand * 2^shift times a power: its top 64 bits
// hold the product's highest one bit, at bit 63 or 62.
struct Product {
    uint64_t top, middle, low;
    int shift;
};

Product product_of(uint64_t significand, const Power &power)
{
    const int shift = std::countl_zero(significand);
    const uint64_t w = significand << shift;
    const Wide upper = multiply(w, power.high), lower = multiply(w, power.low);
    const uint64_t middle = upper.low + lower.high;
    return Product{upper.high + (middle < upper.low), middle, lower.low, shift};
}

// The powers of five that fit in 64 bits: 5^27 is the last.
constexpr int most_fives = 27;

constexpr uint64_t five_to(int k)
{
    uint64_t power = 1;
    while (k-- > 0)
        power *= 5;
    return power;
}

// The double's bits for a positive product, rounded to nearest, ties to even
// when exact (the product is then the true value, not a truncation); its
// value is product * 2^(power exponent - shift + binary).
uint64_t rounded_bits(const Product &product, int power_exponent, int binary, bool exact)
{
    const int top_bit = static_cast<int>(product.top >> 63);
    const int cut = 9 + top_bit; // the rounding bit: bit `cut` of top
    const uint64_t below_cut = product.top & ((uint64_t{1} << cut) - 1);
    uint64_t mantissa = product.top >> cut; // the result's 53 bits and the rounding bit
    const bool halfway = exact && below_cut == 0 && product.middle == 0 && product.low == 0;
    const bool round_up = (mantissa & 1) && !(halfway && !(mantissa >> 1 & 1));
    mantissa = (mantissa >> 1) + round_up;
    int exponent = power_exponent - product.shift + binary + cut + 128 + 1 + 52; // of the top bit
    if (mantissa >> 53) { // rounded up to the next power of two
        mantissa >>= 1;
        exponent++;
    }
    return static_cast<uint64_t>(exponent + 1023) << 52 | (mantissa & ((uint64_t{1} << 52) - 1));
}

} // namespace

// With w the significand shifted left until its top bit is set and p the
// power's 128 bits, the true product w * 10^-places * 2^-exponent lies in
// [w*p, w*p + 2^64). Its top 54 bits are the result's 53 and a rounding bit;
// the product's lower bits tell the rest. Only when bits 64 up to the
// rounding bit of w*p are all ones can the missing part carry into them: the
// value is then within 2^-73 of a tie or of a double. As the low half of p
// adds less than one unit to the top 64 bits of w*p, those alone decide unless
// their bits below the rounding bit are all ones. Where it is a double
// or a tie exactly, 5^places divides the significand, and the quotient times
// 2^-places is computed exactly; else the rounding is left undecided.
bool nearest_double(uint64_t significand, int places, bool negative, double &value)
{
    uint64_t bits = 0;
    const Power &power = powers[static_cast<unsigned>(places)];
    const int shift = std::countl_zero(significand | 1);
    const uint64_t upper = multiply(significand << shift, power.high).high;
    const uint64_t below_cut = (uint64_t{1} << (9 + static_cast<int>(upper >> 63))) - 1;
    if (significand != 0 && places > 0 && (upper & below_cut) != below_cut) {
        // Nearly always: what the low half of the power adds cannot carry
        // into the rounding bit, and the top 64 bits decide alone.
        bits = rounded_bits(Product{upper, 0, 0, shift}, power.exponent, 0, false);
    } else if (significand != 0) {
        const Product product = product_of(significand, power);
        const int cut = 9 + static_cast<int>(product.top >> 63);
        const uint64_t ones = (uint64_t{1} << cut) - 1;
        if (places == 0)
            bits = rounded_bits(product, power.exponent, 0, true);
        else if ((product.top & ones) != ones || product.middle != ~uint64_t{0})
            bits = rounded_bits(product, power.exponent, 0, false);
        else if (places <= most_fives && significand % five_to(places) == 0)
            bits = rounded_bits(product_of(significand / five_to(places), powers[0]),
                                powers[0].exponent, -places, true);
        else
            return false;
    }
    bits |= static_cast<uint64_t>(negative) << 63;
    std::memcpy(&value, &bits, sizeof value);
    return true;
}
