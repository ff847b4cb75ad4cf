/*
 * Walks the kept ranges upwards and fills the gaps between them, with s as the first address not
 * yet dealt with.
 */
#include "plain/plain_preset_filter.h"

#include "loader_image.h"
#include "preset_free_ram.h"

void plain_preset_filter(uint64_t begin, uint64_t end, uint8_t b)
{
  struct Keep
  {
    uint64_t begin, end; // inclusive
  };
  Keep keep[2] = { { 0, 0xfff }, { loader_image_start(), loader_image_end() - 1 } };
  if (keep[1].begin < keep[0].begin)
    {
      Keep t = keep[0];
      keep[0] = keep[1];
      keep[1] = t;
    }
  uint64_t s = begin;
  // Filling 0 to 0xfffff around an image at 0x80000 to 0x9ffff writes 0x1000 to 0x7ffff, then
  // 0xa0000 to 0xfffff.
  for (Keep const &k : keep)
    {
      if (k.end < s)
        continue;
      if (k.begin > end)
        break;
      if (s < k.begin)
        verbose_memset(s, k.begin - 1, b);
      if (k.end >= end)
        return;
      s = k.end + 1;
    }
  verbose_memset(s, end, b);
}
