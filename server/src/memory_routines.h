// Copying and filling memory a word at a time. The loader's copies are its
// bulk work (modules moved, segments loaded, zero-fill, presetting), and the
// C libraries of the board images bring only byte loops for it. Every word
// access here is naturally aligned and no byte outside the given ranges is
// read or written, so the routines are safe with the MMU off, where memory
// is device memory and an unaligned access faults.
#pragma once

#include <stddef.h>

namespace Memory_routines {
// As memcpy: the ranges must not overlap.
void *copy(void *dst, void const *src, size_t n);
// As memmove: the ranges may overlap.
void *move(void *dst, void const *src, size_t n);
// As memset.
void *fill(void *dst, int byte, size_t n);
} // namespace Memory_routines
