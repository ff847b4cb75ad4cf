// Decompressing zstd frames from one buffer into another with Debian's
// libzstd and a static workspace (the loader has no heap). The loader
// unpacks compressed modules with it; the image tool checks them with it.
#pragma once

#include "types.h"

// The outcome of unpack_frames.
struct Unpack_result
{
  uint64_t size = 0;           // bytes written
  char const *error = nullptr; // the library's reason, or null
  bool overflow = false;       // the frames hold more than the capacity
  bool no_context = false;     // the library's context does not fit the workspace
};

// Decompresses the frames at [src, src + size) into [dst, dst + capacity),
// checking each frame's checksum where it has one. Never writes outside the
// destination. Not reentrant: one workspace.
Unpack_result unpack_frames(uint8_t *dst, uint64_t capacity, uint8_t const *src, uint64_t size);

// The size the first frame's header declares, ZSTD_FRAME_SIZE_UNKNOWN when
// it declares none, ZSTD_NOT_A_FRAME when [src, src + size) does not begin
// with a frame header.
constexpr uint64_t ZSTD_FRAME_SIZE_UNKNOWN = ~uint64_t(0);
constexpr uint64_t ZSTD_NOT_A_FRAME = ~uint64_t(0) - 1;
uint64_t zstd_declared_size(uint8_t const *src, uint64_t size);
