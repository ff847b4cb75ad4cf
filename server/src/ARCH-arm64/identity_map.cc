#include "ARCH-arm64/identity_map.h"

#include <string.h>

#include "phys.h"

namespace {
constexpr uint64_t VALID = 1;
constexpr uint64_t TABLE = 3;       // table descriptor (levels 0 to 2), page (level 3)
constexpr uint64_t BLOCK = 1;       // block descriptor (levels 1 and 2)
constexpr uint64_t AF = 1ull << 10; // access flag: no fault on first use
constexpr uint64_t INNER_SHAREABLE = 3ull << 8;
constexpr uint64_t PXN = 1ull << 53; // EL1 only; RES0 for EL2 and EL3
constexpr uint64_t XN = 1ull << 54;  // UXN for EL1
constexpr uint64_t ADDRESS = 0x0000fffffffff000ull;

unsigned shift(unsigned level) { return 12 + 9 * (3 - level); }
unsigned index(uint64_t addr, unsigned level) { return (addr >> shift(level)) & 511; }
} // namespace

Identity_map::Identity_map(uint64_t tables, unsigned count, bool el1)
    : _tables(tables), _count(count), _el1(el1)
{}

uint64_t *Identity_map::entry(uint64_t table, unsigned i) const
{
  return phys_ptr<uint64_t>(table + 8ull * i);
}

uint64_t Identity_map::leaf(uint64_t addr, unsigned level, bool normal) const
{
  uint64_t d = (addr & ADDRESS) | AF | (level == 3 ? TABLE : BLOCK);
  if (normal)
    return d | INNER_SHAREABLE | uint64_t(ATTR_NORMAL) << 2;
  return d | uint64_t(ATTR_DEVICE) << 2 | XN | (_el1 ? PXN : 0);
}

void Identity_map::reset()
{
  _used = 3;
  memset(phys_map(_tables, TABLE_SIZE), 0, TABLE_SIZE);
  for (unsigned i = 0; i < 2; ++i)
    {
      uint64_t const l1 = _tables + TABLE_SIZE * (1 + i);
      *entry(_tables, i) = l1 | TABLE;
      for (unsigned j = 0; j < 512; ++j)
        *entry(l1, j) = leaf((uint64_t(i) << 39) | (uint64_t(j) << 30), 1, false);
    }
}

// Replaces the block *e of level by a table of the next level that maps the
// same memory the same way.
bool Identity_map::split(uint64_t *e, unsigned level)
{
  if (_used == _count)
    return false;
  uint64_t const t = _tables + TABLE_SIZE * _used++;
  uint64_t const base = *e & ADDRESS;
  uint64_t const attrs = *e & ~ADDRESS & ~uint64_t(3);
  for (unsigned j = 0; j < 512; ++j)
    *entry(t, j)
        = (base + (uint64_t(j) << shift(level + 1))) | attrs | (level + 1 == 3 ? TABLE : BLOCK);
  *e = t | TABLE;
  return true;
}

// Makes the block of level that holds addr normal memory.
bool Identity_map::map_block(uint64_t addr, unsigned level)
{
  uint64_t table = _tables;
  for (unsigned l = 0;; ++l)
    {
      uint64_t *e = entry(table, index(addr, l));
      if (l == level)
        {
          *e = leaf(addr, level, true);
          return true;
        }
      if (l > 0 && (*e & 3) != TABLE && !split(e, l))
        return false;
      table = *e & ADDRESS;
    }
}

bool Identity_map::map_normal(uint64_t begin, uint64_t end)
{
  uint64_t const top = (uint64_t(1) << ADDRESS_BITS) - 1;
  if (begin > top)
    return true;
  if (end > top)
    end = top;
  uint64_t a = begin & ~(TABLE_SIZE - 1);
  for (;;)
    {
      // The largest block that starts at a and ends inside the range.
      unsigned level = 3;
      for (unsigned l = 1; l < 3; ++l)
        {
          uint64_t const size = uint64_t(1) << shift(l);
          if (!(a & (size - 1)) && end - a >= size - 1)
            {
              level = l;
              break;
            }
        }
      if (!map_block(a, level))
        return false;
      uint64_t const last = a + (uint64_t(1) << shift(level)) - 1;
      if (last >= end)
        return true;
      a = last + 1;
    }
}

uint64_t Identity_map::descriptor(uint64_t addr, unsigned level) const
{
  uint64_t table = _tables;
  for (unsigned l = 0; l <= level; ++l)
    {
      uint64_t const e = *entry(table, index(addr, l));
      if (l == level)
        return e;
      if (!(e & VALID) || (l > 0 && (e & 3) != TABLE))
        return 0;
      table = e & ADDRESS;
    }
  return 0;
}
