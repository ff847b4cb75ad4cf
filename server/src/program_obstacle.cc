/*
 * Returns the first listed region that overlaps r, passing over module regions, told by their name
 * pointer, and Boot regions of subtype 5.
 */
#include "elf_loader.h"
#include "module_region.h"

Region *find_obstacle(Region const &r)
{
  for (Region &c : regions_list)
    {
      if (!c.overlaps(r))
        continue;
      if (c.name() == MODULE_REGION_NAME)
        continue;
      if (c.type() == Region::Boot && c.sub_type() == 5)
        continue;
      return &c;
    }
  return nullptr;
}
