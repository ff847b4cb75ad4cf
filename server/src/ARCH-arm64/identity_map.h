// Translation tables that map the first 1 TiB of physical addresses onto
// themselves (4 KiB granule, 40-bit addresses, walks from level 0): chosen
// ranges as normal write-back cacheable memory, everything else as device
// memory, never executable. Device memory behaves as data accesses do with
// the MMU off, so whatever is not named keeps that behaviour.
#pragma once

#include "types.h"

class Identity_map
{
public:
  // Memory attribute indices the descriptors use; the MAIR value that the
  // arch layer programs gives them their meaning.
  static constexpr unsigned ATTR_DEVICE = 0; // Device-nGnRnE
  static constexpr unsigned ATTR_NORMAL = 1; // Normal, write-back, read/write-allocate
  static constexpr uint64_t MAIR = 0xffull << (8 * ATTR_NORMAL);
  static constexpr unsigned ADDRESS_BITS = 40;
  static constexpr uint64_t TABLE_SIZE = 4096;

  // tables: the physical address of count tables of 4 KiB each, 4 KiB
  // aligned. el1: the tables serve EL1 (two execute-never bits) rather than
  // EL2 or EL3 (one).
  Identity_map(uint64_t tables, unsigned count, bool el1);

  // Everything device memory: the level-0 table and its two level-1 tables
  // of 1 GiB blocks.
  void reset();

  // [begin, end] (inclusive), widened to whole 4 KiB pages, becomes normal
  // memory. False when the tables ran out; what could be mapped stays.
  bool map_normal(uint64_t begin, uint64_t end);

  // The level-0 table, for the translation table base register.
  uint64_t root() const { return _tables; }
  unsigned tables_used() const { return _used; }

  // The descriptor that maps addr at level (1, 2 or 3); 0 if none.
  uint64_t descriptor(uint64_t addr, unsigned level) const;

private:
  uint64_t *entry(uint64_t table, unsigned index) const;
  uint64_t leaf(uint64_t addr, unsigned level, bool normal) const;
  bool split(uint64_t *e, unsigned level);
  bool map_block(uint64_t addr, unsigned level);

  uint64_t _tables;
  unsigned _count;
  unsigned _used = 0;
  bool _el1;
};
