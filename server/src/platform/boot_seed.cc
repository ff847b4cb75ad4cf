/*
 * Reads the seed from the firmware's RNG into a static buffer and appends a module object to the
 * list. The seed waits there until range is called on that object, which copies it into a page of
 * its own, fills in the module's entry and clears the buffer.
 */
#include "boot_seed.h"

#include <stdio.h>
#include <string.h>

#include "../console.h"
#include "../firmware.h"
#include "../internal_module.h"
#include "../phys.h"
#include "../q7mod_info.h"
#include "../region.h"
#include "efi_firmware.h"

namespace Boot_seed {

namespace {

EFI_GUID rng_guid = EFI_RNG_PROTOCOL_GUID;

// The seed between the firmware's answer and its module; wiped after.
uint8_t seed[SEED_SIZE];

void wipe(uint8_t *p, unsigned n)
{
  // Volatile stores: the compiler must not drop them as dead.
  for (unsigned i = 0; i < n; ++i)
    static_cast<uint8_t volatile *>(p)[i] = 0;
}

class Seed_module : public Internal_module
{
public:
  Seed_module() { name = ".boot-seed"; }
  void range(uint64_t entry) const override
  {
    // Asks for one page aligned to 2^12; a result of 0 means that none was found.
    uint64_t const page = mem_manager.find_free_ram(0x1000, 0, ALL_ONES, 12);
    if (!page)
      {
        wipe(seed, SEED_SIZE);
        panic("fatal: no room for the boot seed: 4096 bytes\n");
      }
    // Listing the page keeps later searches for free RAM from handing it out again.
    regions_list.add(Region::start_size(page, 0x1000, ".boot-seed", Region::Root, 7));
    claim_memory(page, page + 0xfff);
    uint8_t *const p = phys_ptr<uint8_t>(page, 0x1000);
    // Zeroed first, so the 4064 bytes behind the seed hold nothing from an earlier use of the
    // page.
    memset(p, 0, 0x1000);
    memcpy(p, seed, SEED_SIZE);
    wipe(seed, SEED_SIZE);
    Mbi_module *const e = phys_ptr<Mbi_module>(entry);
    e->mod_start = page;
    // The end is exclusive: a page at 0x5000 gives 0x5000 to 0x5020, the 32 seed bytes without the
    // padding.
    e->mod_end = page + SEED_SIZE;
  }
};

Seed_module seed_module;

} // namespace

void add_module(Internal_module_list &list)
{
  EFI_RNG_PROTOCOL *rng = nullptr;
  if (EFI_ERROR(LibLocateProtocol(&rng_guid, reinterpret_cast<void **>(&rng))) || !rng)
    {
      printf("  No boot seed: the firmware offers no EFI RNG protocol\n");
      return;
    }
  EFI_STATUS const status = rng->GetRNG(rng, nullptr, SEED_SIZE, seed);
  if (EFI_ERROR(status))
    {
      wipe(seed, SEED_SIZE);
      printf("  WARNING: no boot seed: the firmware's RNG fails (status 0x%lx)\n",
             (unsigned long)status);
      return;
    }
  printf("  Boot seed: %u bits from the firmware's EFI RNG protocol\n", SEED_SIZE * 8);
  list.append(&seed_module);
}

} // namespace Boot_seed
