// Little-endian fields at fixed byte offsets. Records shared with the kernel
// or read from the image may be unaligned, so they are accessed byte by byte.
// This is the loader's way to read and write a record: its fields are offset
// constants (Kip::, Kopt::, Boot_image::) and every access is one of these.
#pragma once

#include "types.h"

inline uint64_t get_le(const void *p, unsigned bytes)
{
  const uint8_t *b = static_cast<const uint8_t *>(p);
  uint64_t v = 0;
  for (unsigned i = bytes; i-- > 0;)
    v = (v << 8) | b[i];
  return v;
}

inline void put_le(void *p, unsigned bytes, uint64_t v)
{
  uint8_t *b = static_cast<uint8_t *>(p);
  for (unsigned i = 0; i < bytes; ++i, v >>= 8)
    b[i] = uint8_t(v);
}

inline uint16_t get_le16(const void *p) { return uint16_t(get_le(p, 2)); }
inline uint32_t get_le32(const void *p) { return uint32_t(get_le(p, 4)); }
inline uint64_t get_le64(const void *p) { return get_le(p, 8); }
inline void put_le16(void *p, uint16_t v) { put_le(p, 2, v); }
inline void put_le32(void *p, uint32_t v) { put_le(p, 4, v); }
inline void put_le64(void *p, uint64_t v) { put_le(p, 8, v); }

// Pointer arithmetic on byte addresses without casts at every call site.
inline uint8_t *byte_ptr(void *p, int64_t off = 0) { return static_cast<uint8_t *>(p) + off; }
inline const uint8_t *byte_ptr(const void *p, int64_t off = 0)
{
  return static_cast<const uint8_t *>(p) + off;
}
