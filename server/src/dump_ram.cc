/*
 * Prints the bounds and size of each RAM region, summing bytes so that only the final total is
 * rounded down.
 */
#include "dump_ram.h"

#include <stdio.h>

#include "region.h"

void dump_ram(bool with_total)
{
  uint64_t total = 0;
  for (Region const &r : ram_list)
    {
      printf("  RAM: %016llx - %016llx: %lldkB\n", (unsigned long long)r.begin(),
             (unsigned long long)r.end(), (long long)(r.size() >> 10));
      total += r.size();
    }
  if (with_total)
    printf("  Total RAM: %lldMB\n", (long long)(total >> 20));
}
