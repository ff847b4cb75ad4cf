#include "boot_modules_image_mode.h"

#include "handover_notes.h"

#include <stdio.h>
#include <string.h>

#include "ARCH-arm64/platform.h"
#include "attribute_block.h"
#include "boot_image_format.h"
#include "bytes.h"
#include "console.h"
#include "firmware.h"
#include "module_compression.h"
#include "module_infos.h"
#include "module_nodes.h"
#include "phys.h"
#include "region.h"

using namespace Boot_image;

char const MODULE_REGION_NAME[] = ".Module";

uint32_t Boot_modules_image_mode::num_modules() const { return mod_record_count(); }

Module Boot_modules_image_mode::module(uint32_t index, bool) const
{
  uint64_t const r = mod_record(index);
  uint8_t const *rec = phys_ptr<uint8_t const>(r, RECORD_SIZE);
  Module m;
  m.start = r + get_le64(rec + REC_DATA);
  m.end = m.start + get_le32(rec + REC_SIZE);
  // A name offset of 0 means no name, as for command lines.
  if (uint64_t const name = mod_record_ref(r, REC_NAME))
    m.name = phys_ptr<char const>(name, phys_strlen(name) + 1);
  uint64_t const attrs = r + get_le64(rec + REC_ATTRS);
  if (is_attribute_block(phys_ptr<uint8_t const>(attrs, 4)))
    m.attributes = phys_ptr<uint8_t const>(attrs + 4, 1);
  return m;
}

void Boot_modules_image_mode::reserve()
{
  // Everything of the module information that is read later, the modules'
  // attribute blocks among it, stays reserved up to its last byte.
  regions_list.add(Region(mod_info_begin, mod_info_end - 1, ".modinfo", Region::Boot, 0));
  for (uint32_t i = 0, n = num_modules(); i < n; ++i)
    {
      Module const m = module(i);
      if (m.end == m.start)
        panic("Module %hu '%s' empty, modules must not have zero size.", (unsigned short)i,
              module_label(m));
      regions_list.add_exact(
          Region(m.start, m.end - 1, MODULE_REGION_NAME, Region::Boot, short(i)));
    }
}

int Boot_modules_image_mode::find_module(uint32_t kind, uint32_t node) const
{
  for (uint32_t i = 0, n = num_modules(); i < n; ++i)
    {
      uint64_t const flags = get_le64(phys_map(mod_record(i) + REC_FLAGS, 8));
      if ((flags & KIND_MASK) == kind && module_in_node(module(i).attributes, node))
        return int16_t(i);
    }
  return -1;
}

// Packing the image's modules into one block of RAM above the module
// address, each at a 4 KiB boundary and in their old address order.

void Module_sorter::insert(uint16_t index, Boot_modules const &modules)
{
  if (_count == CAPACITY)
    panic("too much modules for module sorter");

  uint64_t const start = modules.module(index).start;
  unsigned pos = 0;
  while (pos < _count && _start[pos] <= start)
    ++pos;
  memmove(_idx + pos + 1, _idx + pos, (_count - pos) * sizeof(_idx[0]));
  memmove(_start + pos + 1, _start + pos, (_count - pos) * sizeof(_start[0]));
  _idx[pos] = index;
  _start[pos] = start;
  ++_count;
}

namespace {
uint64_t to_loader(uint64_t a) { return plat ? plat->phys_to_loader(a) : a; }

// The packing's order of the modules; every packing starts it empty.
Module_sorter module_sorter;
} // namespace

void Boot_modules_image_mode::move_module(uint32_t index, uint64_t target)
{
  uint64_t const r = mod_record(index);
  uint8_t *rec = phys_ptr<uint8_t>(r, RECORD_SIZE);
  uint64_t const source = r + get_le64(rec + REC_DATA);
  // A compressed module is decompressed to its target instead of copied;
  // from then on its record describes data stored as is.
  bool const unpack = record_compressed(r);
  uint64_t const stored = get_le32(rec + REC_SIZE);
  uint64_t const size = module_packed_size(index);
  Region const dest(target, target + size - 1);

  if (target != source || unpack)
    {
      uint64_t const from = to_loader(source);
      uint64_t const to = to_loader(target);
      printf("  %s module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n", unpack ? "unpacking" : "moving",
             int(index), (unsigned long)source, (unsigned long)(source + stored - 1),
             (unsigned long)target, (unsigned long)(target + size - 1), (long)size);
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
      if (unpack)
        unpack_module(index, module_label(module(index)), from, to);
      else
        memmove(phys_map(to, size), phys_map(from, size), size);
      if (uint64_t const pad = align_up(to + size, PAGE) - (to + size))
        memset(phys_map(to + size, pad), 0, pad);
    }

  regions_list.add_exact(Region(dest.begin(), dest.end(), MODULE_REGION_NAME, Region::Root, 0));
  put_le64(rec + REC_DATA, target - r);
}

namespace {
// Takes the regions of the modules' image copies out of the regions list.
void forget_image_copies()
{
  for (Region *r = regions_list.begin(); r < regions_list.end();)
    if (r->name() == MODULE_REGION_NAME && r->type() == Region::Boot)
      regions_list.remove(r);
    else
      ++r;
}
} // namespace

void Boot_modules_image_mode::move_modules(uint64_t mod_addr)
{
  uint32_t const n = num_modules();

  // The image copies no longer count as occupied, unless a module is to
  // be unpacked: its data, larger than its image copy, could overrun the
  // copy of the next module before that has moved. The block then keeps
  // clear of every image copy until all modules have moved.
  bool unpacking = false;
  for (uint32_t i = 0; i < n; ++i)
    unpacking = unpacking || record_compressed(mod_record(i));
  if (!unpacking)
    forget_image_copies();

  printf("  Moving up to %d modules behind %lx\n", int(n), (unsigned long)mod_addr);

  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i)
    {
      uint32_t const size = module_packed_size(i);
      // A stored module's size was checked before; a compressed one's
      // decompressed size is checked here.
      if (size == 0)
        panic("Module %hu '%s' empty, modules must not have zero size.", (unsigned short)i,
              module_label(module(i)));
      total += align_up(size, PAGE);
    }

  uint64_t const block = mem_manager.find_free_ram(total, mod_addr, ALL_ONES, 12);
  if (!block)
    {
      printf("fatal: could not find free RAM region for modules\n"
             "       need %lx bytes above %lx\n",
             (unsigned long)total, (unsigned long)mod_addr);
      note_stop_message("fatal: could not find free RAM region for modules");
      ram_list.dump();
      regions_list.dump();
      exit_path(5);
    }

  // The firmware must not hand out the block while it holds the modules.
  if (total)
    claim_memory(block, block + total - 1);

  module_sorter.clear();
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
      targets[j] = t;
      t += align_up(module_packed_size(module_sorter[j]), PAGE);
    }

  unsigned k = 0;
  while (k < sorted && module(module_sorter[k]).start <= targets[k])
    ++k;

  for (unsigned j = k; j-- > 0;)
    move_module(module_sorter[j], targets[j]);
  for (unsigned j = k; j < sorted; ++j)
    move_module(module_sorter[j], targets[j]);
  if (unpacking)
    forget_image_copies();
}

void Boot_modules_image_mode::merge_modules()
{
  for (Region &r : regions_list)
    if (r.name() == MODULE_REGION_NAME)
      r.sub_type(Region::ROOT_MODULES);
  regions_list.optimize();
}
