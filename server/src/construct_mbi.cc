// Building the module information record for the root task: the modules
// are packed first, so that the record lists their final places.
#include <string.h>

#include "boot_image_format.h"
#include "boot_modules_image_mode.h"
#include "bytes.h"
#include "console.h"
#include "internal_module.h"
#include "kassert.h"
#include "module_digests.h"
#include "module_info_record.h"
#include "module_infos.h"
#include "phys.h"
#include "region.h"
#include "root_block.h"

using namespace Boot_image;

namespace {
// The command line of record r, or 0 when the record has none.
uint64_t cmdline_of(uint32_t index) { return mod_record_ref(mod_record(index), REC_CMDLINE); }

uint64_t kind_of(uint32_t index)
{
  return get_le64(phys_map(mod_record(index) + REC_FLAGS, 8)) & KIND_MASK;
}

// Copies the string into the slot at *slot and moves *slot behind it;
// returns the copy's address.
uint64_t copy_to_slot(uint64_t *slot, char const *s, uint64_t len)
{
  uint64_t const at = *slot;
  memcpy(phys_map(at, len + 1), s, len + 1);
  *slot += Mbi::slot_length(len);
  return at;
}
} // namespace

uint64_t Boot_modules_image_mode::construct_mbi(uint64_t mod_addr, Internal_module_list const &list)
{
  uint32_t const image_modules = num_modules();
  uint32_t const mod_count = image_modules + list.count;
  kassert(mod_count >= 1);

  uint64_t size = Mbi::HEADER_SIZE + Mbi::ENTRY_SIZE * mod_count;
  for (uint32_t i = 0; i < image_modules; ++i)
    if (uint64_t const c = cmdline_of(i))
      size += Mbi::slot_length(phys_strlen(c));
  for (Internal_module const *m = list.first; m; m = m->next)
    size += Mbi::slot_length(strlen(m->name));
  uint64_t const block_size = align_up(size, PAGE);

  uint64_t const block = take_root_block(block_size, ".mbi_rt");
  if (!block)
    panic("fatal: could not allocate MBI memory: %lu bytes\n", (unsigned long)block_size);

  memset(phys_map(block, size), 0, size);
  q7util_q7mod_info *mbi = phys_ptr<q7util_q7mod_info>(block);
  mbi->mods_addr = block + Mbi::HEADER_SIZE;
  mbi->mods_count = image_modules;

  for (uint32_t i = 0; i < image_modules; ++i)
    {
      Module const m = module(i);
      if (m.end == m.start)
        panic("Module %hu '%s' empty, modules must not have zero size.", (unsigned short)i,
              module_label(m));
    }

  move_modules(mod_addr);
  // Each module's slot is zero behind its data up to the next 4 KiB
  // boundary, and that rest is the module's too: free memory there would
  // be preset or handed out, and a module read as a C string would run on.
  for (Region &r : regions_list)
    if (r.name() == MODULE_REGION_NAME)
      r.end(align_up(r.end() + 1, PAGE) - 1);
  merge_modules();
  // Checked where they now lie: the copy must be intact too.
  if (module_digests_checked)
    check_module_digests(image_modules);

  auto entry_at = [&](uint32_t j) { return block + Mbi::HEADER_SIZE + Mbi::ENTRY_SIZE * j; };
  auto entry = [&](uint32_t j) { return phys_ptr<Mbi_module>(entry_at(j)); };
  uint64_t slot = block + Mbi::HEADER_SIZE + Mbi::ENTRY_SIZE * mod_count;

  // The programs (kernel, root pager, root task) first, then the others,
  // each group in index order.
  uint32_t j = 0;
  for (int programs = 1; programs >= 0; --programs)
    for (uint32_t i = 0; i < image_modules; ++i)
      {
        uint64_t const kind = kind_of(i);
        bool const is_program = kind >= Kernel && kind <= Roottask;
        if (is_program != bool(programs))
          continue;
        Mbi_module *e = entry(j++);
        if (uint64_t const c = cmdline_of(i))
          {
            uint64_t const len = phys_strlen(c);
            e->cmdline = copy_to_slot(&slot, phys_ptr<char const>(c, len + 1), len);
          }
        Module const m = module(i);
        e->mod_start = m.start;
        e->mod_end = m.end;
        e->kind = kind;
      }

  for (Internal_module const *m = list.first; m; m = m->next)
    {
      uint32_t const k = mbi->mods_count;
      // An image built for fewer internal modules still boots: the ones
      // behind the platform's own are left out, and the console says so.
      if (k >= Mbi::MAX_ENTRIES)
        {
          printf("  WARNING: no room for the internal module '%s': the module information "
                 "holds %u entries\n",
                 m->name, Mbi::MAX_ENTRIES);
          m->left_out();
          continue;
        }
      mbi->mods_count = k + 1;
      Mbi_module *e = entry(k);
      e->cmdline = copy_to_slot(&slot, m->name, strlen(m->name));
      m->range(entry_at(k));
      e->kind = 0;
    }

  return block;
}
