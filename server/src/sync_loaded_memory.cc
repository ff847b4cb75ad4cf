/*
 * Writes program regions back from the data cache first, so that refilled instruction lines see
 * them.
 */
#include "sync_loaded_memory.h"

#include "ARCH-arm64/arch.h"
#include "region.h"

void sync_loaded_memory()
{
  for (Region const &r : regions_list)
    if (r.type() == Region::Kern || r.type() == Region::Pager0 || r.type() == Region::Root)
      Arch::clean_dcache_range(r.begin(), r.size());
  Arch::inval_icache_all();
}
