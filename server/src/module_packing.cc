// Packing the image's modules into one block of RAM above the module
// address, each at a 4 KiB boundary and in their old address order.
#include <stdio.h>
#include <string.h>

#include "ARCH-arm64/platform.h"
#include "boot_image_format.h"
#include "boot_modules_image_mode.h"
#include "bytes.h"
#include "console.h"
#include "module_infos.h"
#include "module_region.h"
#include "module_sorter.h"
#include "phys.h"
#include "region.h"

using namespace Boot_image;

namespace {
uint64_t page_round(uint64_t v) { return (v + PAGE - 1) & ~(PAGE - 1); }

uint64_t to_loader(uint64_t a) { return plat ? plat->phys_to_loader(a) : a; }
} // namespace

void Boot_modules_image_mode::move_module(uint32_t index, uint64_t target)
{
  uint64_t const r = mod_record(index);
  uint8_t *rec = phys_ptr<uint8_t>(r, RECORD_SIZE);
  uint64_t const source = r + get_le64(rec + REC_DATA);
  uint64_t const size = get_le32(rec + REC_SIZE);
  Region const dest(target, target + size - 1);

  if (target != source)
    {
      uint64_t const from = to_loader(source);
      uint64_t const to = to_loader(target);
      printf("  moving module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n", int(index),
             (unsigned long)source, (unsigned long)(source + size - 1), (unsigned long)target,
             (unsigned long)(target + size - 1), (long)size);
      if (!ram_list.find_containing(dest))
        panic("Panic: Would move outside of RAM");
      if (Region const *taken = regions_list.find(dest))
        {
          // Printed as %p would print them, without making pointers of them.
          printf("ERROR: module target [0x%lx-0x%lx) overlaps\n", (unsigned long)target,
                 (unsigned long)(target + size - 1));
          taken->print();
          regions_list.dump();
          panic("cannot move module");
        }
      memmove(phys_map(to, size), phys_map(from, size), size);
      if (uint64_t const pad = page_round(to + size) - (to + size))
        memset(phys_map(to + size, pad), 0, pad);
    }

  regions_list.add_exact(Region(dest.begin(), dest.end(), MODULE_REGION_NAME, Region::Root, 0));
  put_le64(rec + REC_DATA, target - r);
}

void Boot_modules_image_mode::move_modules(uint64_t mod_addr)
{
  uint32_t const n = num_modules();

  // The image copies no longer count as occupied.
  for (Region *r = regions_list.begin(); r < regions_list.end();)
    if (r->name() == MODULE_REGION_NAME)
      regions_list.remove(r);
    else
      ++r;

  printf("  Moving up to %d modules behind %lx\n", int(n), (unsigned long)mod_addr);

  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i)
    {
      Module const m = module(i);
      total += page_round(m.end - m.start);
    }

  uint64_t const block = mem_manager.find_free_ram(total, mod_addr, ALL_ONES, 12);
  if (!block)
    {
      printf("fatal: could not find free RAM region for modules\n"
             "       need %lx bytes above %lx\n",
             (unsigned long)total, (unsigned long)mod_addr);
      ram_list.dump();
      regions_list.dump();
      exit_path(5);
    }

  for (uint32_t i = 0; i < n; ++i)
    module_sorter.insert(uint16_t(i), *this);

  // Targets in sorted order; those at or above their module's start come
  // first and are moved from the highest down, the rest from the lowest up,
  // so that no module is overwritten before it has moved.
  uint64_t targets[Module_sorter::CAPACITY];
  uint64_t t = block;
  unsigned const sorted = module_sorter.count();
  for (unsigned j = 0; j < sorted; ++j)
    {
      Module const m = module(module_sorter[j]);
      targets[j] = t;
      t += page_round(m.end - m.start);
    }

  unsigned k = 0;
  while (k < sorted && module(module_sorter[k]).start <= targets[k])
    ++k;

  for (unsigned j = k; j-- > 0;)
    move_module(module_sorter[j], targets[j]);
  for (unsigned j = k; j < sorted; ++j)
    move_module(module_sorter[j], targets[j]);
}

void Boot_modules_image_mode::merge_modules()
{
  for (Region &r : regions_list)
    if (r.name() == MODULE_REGION_NAME)
      r.sub_type(7);
  regions_list.optimize();
}
