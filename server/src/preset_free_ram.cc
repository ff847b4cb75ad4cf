#include "preset_free_ram.h"

#include <stdio.h>
#include <string.h>

#include "console.h"
#include "firmware.h"
#include "kassert.h"
#include "phys.h"
#include "region.h"

void verbose_memset(unsigned long begin, unsigned long end, q7_uint8_t b)
{
  kassert(begin <= end);
  printf("Presetting memory %16lx - %16lx to '0x%x'\n", begin, end, unsigned(b));
  // Filled in slices that end at 1 GiB boundaries, so that the
  // simulator's mapping need not be contiguous across them. Large slices
  // let a C library's memset stream to memory past its caches.
  constexpr uint64_t SLICE = uint64_t(1) << 30;
  uint64_t a = begin;
  for (;;)
    {
      uint64_t const last = (a | (SLICE - 1)) < end ? (a | (SLICE - 1)) : end;
      memset(phys_map(a, last - a + 1), b, last - a + 1);
      if (last == end)
        break;
      a = last + 1;
    }
}

void preset_free_ram(uint8_t b)
{
  for (Region const &ram : ram_list)
    {
      uint64_t s = ram.begin();
      uint64_t const e = ram.end();
      // The regions list is in address order: fill the gaps between its
      // regions and behind the last one.
      for (Region const &r : regions_list)
        {
          if (r.end() < s)
            continue;
          if (r.begin() > e)
            break;
          if (s < r.begin())
            preset_range(s, r.begin() - 1, b);
          s = r.end() + 1;
        }
      if (s <= e)
        preset_range(s, e, b);
    }
}

void preset_range(uint64_t begin, uint64_t end, uint8_t b)
{
  if (firmware().preset_filter)
    firmware().preset_filter(begin, end, b);
  else
    verbose_memset(begin, end, b);
}
