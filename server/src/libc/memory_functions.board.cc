// The C library's memcpy, memmove and memset for the board images, in place
// of picolibc's byte-at-a-time ones (whose fast build needs the MMU on).
#include <string.h>

#include "memory_routines.h"

extern "C" {
void *memcpy(void *dst, void const *src, size_t n) { return Memory_routines::copy(dst, src, n); }
void *memmove(void *dst, void const *src, size_t n) { return Memory_routines::move(dst, src, n); }
void *memset(void *dst, int byte, size_t n) { return Memory_routines::fill(dst, byte, n); }
}
