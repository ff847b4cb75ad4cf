/*
 * Ties the plain start to the common loader: a table of hooks, where null marks one that the plain
 * start does not supply, and the entry that passes it on.
 */
#include "plain/plain_entry.h"

#include "ARCH-arm64/platform.h"
#include "firmware.h"
#include "plain/plain_boot_seed.h"
#include "plain/plain_caches.h"
#include "plain/plain_preset_filter.h"
#include "start_loader.h"

Firmware const plain_firmware = {
  "plain",
  nullptr,                 // reserve_memory
  plain_caches_follow_ram, // ram_known
  plain_preset_filter,     // preset_filter
  nullptr,                 // reset
  plain_caches_off,        // before_kernel
  nullptr,                 // claim
  plain_add_boot_seed,     // add_internal_modules
  nullptr,                 // measure
};

void plain_entry(uint64_t const args[4], char const *cmdline)
{
  // Stored before start_loader runs, so that start-up finds the entry registers in boot_args.
  for (unsigned i = 0; i < 4; ++i)
    boot_args[i] = args[i];
  start_loader(plain_firmware, cmdline);
}
