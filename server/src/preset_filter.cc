/*
 * Sends each range to preset through the installed filter, or fills it directly while the pointer
 * is null.
 */
#include "preset_filter.h"

#include "startup.h"

void (*preset_filter)(uint64_t begin, uint64_t end, uint8_t b);

void preset_range(uint64_t begin, uint64_t end, uint8_t b)
{
  if (preset_filter)
    preset_filter(begin, end, b);
  else
    verbose_memset(begin, end, b);
}
