#include "plain/plain_caches.h"

#include <libfdt.h>
#include <stdio.h>

#include "ARCH-arm64/arch.h"
#include "ARCH-arm64/identity_map.h"
#include "loader_image.h"
#include "phys.h"
#include "region.h"

namespace {
// A level-0 table, its two level-1 tables and what RAM edges that do not
// fall on 1 GiB or 2 MiB boundaries need below them.
constexpr unsigned TABLES = 40;
alignas(Identity_map::TABLE_SIZE) uint8_t tables[TABLES][Identity_map::TABLE_SIZE];

// The device tree, as found at the start; size 0 without one. A tree
// larger than this is left as device memory beyond the limit: still
// readable, only slower.
constexpr uint64_t TREE_LIMIT = 16 << 20;
uint64_t tree, tree_size;

bool el1() { return ((Arch::read_sysreg(Arch::Sysreg::current_el) >> 2) & 3) == 1; }

// Before the console is there (at the start) a range that finds no tables
// stays device memory silently; the start needs only a few.
bool console_up;

void normal(Identity_map &map, uint64_t begin, uint64_t end)
{
  if (!map.map_normal(begin, end) && console_up)
    printf("  WARNING: memory map full, [%llx, %llx] stays uncached.\n", (unsigned long long)begin,
           (unsigned long long)end);
}

// What must be normal memory at any time: the code runs from the image,
// and the tree is read with loads that need not be aligned. The firmware
// enters the image at its link address in RAM that begins at 0, where it
// keeps its own stub and spin table: all of it below the image's end is RAM.
void map_loader(Identity_map &map)
{
  normal(map, 0, loader_image_end() - 1);
  if (tree_size)
    normal(map, tree, tree + tree_size - 1);
}

void turn_on(Identity_map &map) { Arch::enable_caches_and_mmu(map.root(), Identity_map::MAIR); }
} // namespace

void plain_caches_on(uint64_t fdt)
{
  if (fdt)
    {
      // libfdt reads the header byte by byte: safe with the MMU off.
      void const *h = phys_ptr<uint8_t const>(fdt, 8);
      if (fdt_magic(h) == FDT_MAGIC)
        {
          tree = fdt;
          tree_size = fdt_totalsize(h);
          if (tree_size > TREE_LIMIT)
            tree_size = TREE_LIMIT;
        }
    }
  Identity_map map(phys_of(tables), TABLES, el1());
  map.reset();
  map_loader(map);
  turn_on(map);
}

void plain_caches_follow_ram()
{
  // The tables in use are never changed: off, rebuilt, on again.
  console_up = true;
  Arch::disable_caches_and_mmu();
  Identity_map map(phys_of(tables), TABLES, el1());
  map.reset();
  map_loader(map);
  for (Region const &r : ram_list)
    normal(map, r.begin(), r.end());
  turn_on(map);
}

void plain_caches_off() { Arch::disable_caches_and_mmu(); }
