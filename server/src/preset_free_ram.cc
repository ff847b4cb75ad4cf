#include "preset_filter.h"
#include "region.h"
#include "startup.h"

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
