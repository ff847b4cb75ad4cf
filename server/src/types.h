// Fixed-width types of the kernel interface and the loader.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t q7_uint8_t;
typedef uint16_t q7_uint16_t;
typedef uint32_t q7_uint32_t;
typedef uint64_t q7_uint64_t;
typedef int64_t q7_int64_t;

// All ones: "no limit" for the region lists and the result of an overflowing
// number conversion.
static constexpr uint64_t ALL_ONES = ~uint64_t(0);

// v rounded up or down to a multiple of align, a power of two. Rounding up
// wraps to 0 above the last multiple; callers that can meet that check.
constexpr uint64_t align_up(uint64_t v, uint64_t align) { return (v + align - 1) & ~(align - 1); }
constexpr uint64_t align_down(uint64_t v, uint64_t align) { return v & ~(align - 1); }
