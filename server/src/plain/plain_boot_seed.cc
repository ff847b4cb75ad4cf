/*
 * Has the platform's generator write straight into the shared seed buffer, and adds the seed
 * module only when the platform reports that buffer filled.
 */
#include "plain/plain_boot_seed.h"

#include <stdio.h>

#include "ARCH-arm64/platform.h"
#include "boot_seed.h"

void plain_add_boot_seed(Internal_module_list &list)
{
  switch (plat->read_hardware_rng(Boot_seed::buffer(), Boot_seed::SEED_SIZE))
    {
    case Platform_arm::Rng::Absent:
      printf("  No boot seed: no hardware RNG known on this board\n");
      return;
    case Platform_arm::Rng::Failed:
      // Whatever a failed read left in the buffer is cleared.
      Boot_seed::wipe();
      printf("  WARNING: no boot seed: the SoC's hardware RNG gives no numbers\n");
      return;
    case Platform_arm::Rng::Filled:
      break;
    }
  printf("  Boot seed: %u bits from the SoC's hardware RNG\n", Boot_seed::SEED_SIZE * 8);
  Boot_seed::add_module(list);
}
