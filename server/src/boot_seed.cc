/*
 * Holds a random seed in a static buffer until the module record is built, then moves it into a
 * zeroed 4 KiB block. The source must fill buffer() before range() runs. Both range() and
 * left_out() leave the buffer cleared.
 */
#include "boot_seed.h"

#include <string.h>

#include "console.h"
#include "internal_module.h"
#include "module_info_record.h"
#include "phys.h"
#include "root_block.h"

namespace Boot_seed {

namespace {

// The seed between its source and its module.
uint8_t seed[SEED_SIZE];

class Seed_module : public Internal_module
{
public:
  Seed_module() { name = ".boot-seed"; }
  void range(uint64_t entry) const override
  {
    uint64_t const page = take_root_block(0x1000, ".boot-seed");
    if (!page)
      {
        // panic() does not return, so the seed is cleared first.
        wipe();
        panic("fatal: no room for the boot seed: 4096 bytes\n");
      }
    uint8_t *const p = phys_ptr<uint8_t>(page, 0x1000);
    memset(p, 0, 0x1000);
    memcpy(p, seed, SEED_SIZE);
    wipe();
    Mbi_module *const e = phys_ptr<Mbi_module>(entry);
    e->mod_start = page;
    // The end is exclusive: a page at 0x80000000 gives 0x80000020.
    e->mod_end = page + SEED_SIZE;
  }
  void left_out() const override { wipe(); }
};

Seed_module seed_module;

} // namespace

uint8_t *buffer() { return seed; }

void wipe()
{
  // Volatile stores: the compiler must not drop them as dead.
  for (unsigned i = 0; i < SEED_SIZE; ++i)
    static_cast<uint8_t volatile *>(seed)[i] = 0;
}

void add_module(Internal_module_list &list) { list.append(&seed_module); }

} // namespace Boot_seed
