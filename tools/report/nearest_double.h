// The double nearest a decimal of up to 19 significant digits, found with
// integer arithmetic alone: the same result on every target, x87 included.
#pragma once

#include <cstdint>

// The most decimal places nearest_double takes.
constexpr int nearest_double_places = 63;

// The double nearest significand / 10^places (ties to even), for places from
// 0 to nearest_double_places. False, leaving value alone, in the rare case
// where the 128-bit power of ten leaves the rounding undecided: the general
// conversion must then decide.
bool nearest_double(uint64_t significand, int places, bool negative, double &value);
