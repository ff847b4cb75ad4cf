/*
 * Binds the UEFI hooks into the Firmware table and starts the common loader with it. uefi_entry
 * initialises efi before start_loader gets the table.
 */
#include "uefi/uefi_entry.h"

#include "firmware.h"
#include "start_loader.h"
#include "uefi/efi_boot_seed.h"
#include "uefi/efi_support.h"
#include "uefi/measured_boot.h"

namespace {

void add_firmware_modules(Internal_module_list &list)
{
  Measured_boot::add_log_module(list);
  efi_add_boot_seed(list);
}

} // namespace

// Filled by position, so an entry has to move whenever its member in Firmware does.
Firmware const uefi_firmware = {
  "uefi",
  efi_reserve_firmware_memory,  // reserve_memory
  nullptr,                      // ram_known
  efi_preset_filter,            // preset_filter
  efi_reset_system,             // reset
  Measured_boot::before_kernel, // before_kernel
  efi_claim_memory,             // claim
  add_firmware_modules,         // add_internal_modules
  Measured_boot::measure,       // measure
};

void uefi_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE *systab, char const *cmdline)
{
  efi.init(image, systab);
  start_loader(uefi_firmware, cmdline);
}
