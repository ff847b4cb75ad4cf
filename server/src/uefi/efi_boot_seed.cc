/*
 * Has the firmware write the seed straight into Boot_seed's buffer and adds the module only on
 * success. Either failure prints a message and returns, so boot goes on without a seed.
 */
#include "uefi/efi_boot_seed.h"

#include <stdio.h>

#include "boot_seed.h"
#include "efi_firmware.h"

namespace {
EFI_GUID rng_guid = EFI_RNG_PROTOCOL_GUID;
} // namespace

void efi_add_boot_seed(Internal_module_list &list)
{
  EFI_RNG_PROTOCOL *rng = nullptr;
  if (EFI_ERROR(LibLocateProtocol(&rng_guid, reinterpret_cast<void **>(&rng))) || !rng)
    {
      printf("  No boot seed: the firmware offers no EFI RNG protocol\n");
      return;
    }
  // The firmware's default algorithm: the one it trusts most.
  EFI_STATUS const status = rng->GetRNG(rng, nullptr, Boot_seed::SEED_SIZE, Boot_seed::buffer());
  if (EFI_ERROR(status))
    {
      // A failed call may have written part of the buffer; none of it is kept.
      Boot_seed::wipe();
      printf("  WARNING: no boot seed: the firmware's RNG fails (status 0x%lx)\n",
             (unsigned long)status);
      return;
    }
  printf("  Boot seed: %u bits from the firmware's EFI RNG protocol\n", Boot_seed::SEED_SIZE * 8);
  Boot_seed::add_module(list);
}
