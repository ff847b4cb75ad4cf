/*
 * Enters the common loader from UEFI; efi.init goes first so that the console and ACPI root
 * pointer are set when start_loader begins.
 */
#include "uefi_entry.h"

#include "../firmware.h"
#include "../start_loader.h"
#include "efi_support.h"

Firmware const uefi_firmware = {
  "uefi", efi_reserve_firmware_memory, nullptr, efi_preset_filter, efi_reset_system, nullptr,
};

void uefi_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE *systab, char const *cmdline)
{
  efi.init(image, systab);
  start_loader(uefi_firmware, cmdline);
}
