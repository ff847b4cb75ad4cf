/*
 * Keeps the ranges in the order given in a fixed table and, while that is empty, answers with the
 * default range, 0 up to 0x40000000.
 */
#include "ram_ranges.h"

#include "region.h"

namespace Ram_ranges {

namespace {
struct Range
{
  uint64_t base, size;
};
Range ram[MAX];
unsigned given = 0;
} // namespace

bool add(uint64_t base, uint64_t size)
{
  if (given == MAX)
    return false;
  ram[given++] = Range{ base, size };
  return true;
}

unsigned count() { return given ? given : 1; }
// i must be below count(); it is not checked.
uint64_t base(unsigned i) { return given ? ram[i].base : 0; }
uint64_t size(unsigned i) { return given ? ram[i].size : DEFAULT_SIZE; }

void list()
{
  for (unsigned i = 0; i < count(); ++i)
    mem_manager.ram->add(Region::start_size(base(i), size(i), ".ram", Region::Ram, 0), false);
}

} // namespace Ram_ranges
