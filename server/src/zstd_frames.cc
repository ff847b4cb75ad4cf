/*
 * Unpacks zstd frames through one decompression context kept in a static buffer. unpack_frames
 * sets the context up on first use and keeps it in dctx for later calls; zstd_declared_size reads
 * just a frame header and needs no context.
 */
#include "zstd_frames.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

namespace {
// The decompression context lives here. The library's own estimate of its
// size is checked before first use.
constexpr uint64_t WORKSPACE_SIZE = 96 * 1024;
alignas(16) uint8_t workspace[WORKSPACE_SIZE];
ZSTD_DCtx *dctx;
} // namespace

Unpack_result unpack_frames(uint8_t *dst, uint64_t capacity, uint8_t const *src, uint64_t size)
{
  Unpack_result res;
  // A failed set-up leaves dctx null, so a later call tries again instead of using it.
  if (!dctx)
    {
      if (ZSTD_estimateDCtxSize() <= WORKSPACE_SIZE)
        dctx = ZSTD_initStaticDCtx(workspace, sizeof(workspace));
      if (!dctx)
        {
          res.error = "the decompression context does not fit its workspace";
          res.no_context = true;
          return res;
        }
    }
  size_t const got = ZSTD_decompressDCtx(dctx, dst, capacity, src, size);
  if (ZSTD_isError(got))
    {
      res.error = ZSTD_getErrorName(got);
      // On an error res.size stays 0, even if part of dst has already been written.
      res.overflow = ZSTD_getErrorCode(got) == ZSTD_error_dstSize_tooSmall;
    }
  else
    res.size = got;
  return res;
}

uint64_t zstd_declared_size(uint8_t const *src, uint64_t size)
{
  unsigned long long const n = ZSTD_getFrameContentSize(src, size);
  if (n == ZSTD_CONTENTSIZE_ERROR)
    return ZSTD_NOT_A_FRAME;
  if (n == ZSTD_CONTENTSIZE_UNKNOWN)
    return ZSTD_FRAME_SIZE_UNKNOWN;
  return n;
}
