/*
 * Keeps module indices sorted by start address, through insertion into two parallel arrays that
 * share positions.
 */
#include "module_sorter.h"

#include <string.h>

#include "boot_modules.h"
#include "console.h"

Module_sorter module_sorter;

void Module_sorter::insert(uint16_t index, Boot_modules const &modules)
{
  if (_count == CAPACITY)
    panic("too much modules for module sorter");

  uint64_t const start = modules.module(index).start;
  unsigned pos = 0;
  while (pos < _count && _start[pos] <= start)
    ++pos;
  // Both arrays shift by one entry from pos on; the capacity check above leaves room for it.
  memmove(_idx + pos + 1, _idx + pos, (_count - pos) * sizeof(_idx[0]));
  memmove(_start + pos + 1, _start + pos, (_count - pos) * sizeof(_start[0]));
  _idx[pos] = index;
  _start[pos] = start;
  ++_count;
}
