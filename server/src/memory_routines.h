// Copying and filling memory a word at a time. The loader's copies are its
// bulk work (modules moved, segments loaded, zero-fill, presetting), and the
// C libraries of the board images bring only byte loops for it. Every word
// access here is naturally aligned and no byte outside the given ranges is
// read or written, so the routines are safe with the MMU off, where memory
// is device memory and an unaligned access faults.
#pragma once

#include <stddef.h>

namespace Memory_routines {
// From this many bytes on a copy, move or fill stores past the caches
// (Arch::stream_store_pair). Twice the largest cache of the boards (the Pi
// 5's 2 MiB L3; the Pi 4 has 1 MiB of L2, the Pi 3 512 KiB): a run this
// long evicts the caches wholly anyway, so keeping its data there saves no
// later miss, while fetching every destination line first costs a read per
// write. Below it the data may still be cached when it is read next (a
// segment the kernel starts on, a device tree the loader parses).
constexpr size_t STREAMING_FROM = size_t(4) << 20;

// As memcpy: the ranges must not overlap.
void *copy(void *dst, void const *src, size_t n);
// As memmove: the ranges may overlap.
void *move(void *dst, void const *src, size_t n);
// As memset.
void *fill(void *dst, int byte, size_t n);
} // namespace Memory_routines
