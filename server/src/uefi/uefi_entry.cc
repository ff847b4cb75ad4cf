#include "uefi/uefi_entry.h"

#include "firmware.h"
#include "start_loader.h"
#include "uefi/efi_support.h"

Firmware const uefi_firmware = {
  "uefi",
  efi_reserve_firmware_memory, // reserve_memory
  nullptr,                     // ram_known
  efi_preset_filter,           // preset_filter
  efi_reset_system,            // reset
  nullptr,                     // before_kernel
  efi_claim_memory,            // claim
};

void uefi_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE *systab, char const *cmdline)
{
  efi.init(image, systab);
  start_loader(uefi_firmware, cmdline);
}
