// The UEFI entry: gnu-efi's start-up code has relocated the image and calls
// efi_main with the image handle and the system table.
#include "efi_support.h"

#include "../ARCH-arm64/platform.h"
#include "../firmware_memory.h"
#include "../firmware_reset.h"
#include "../module_infos.h"
#include "../preset_free_ram.h"
#include "../startup.h"
#include "platform_table.h"
#include "runtime.h"

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *systab)
{
  setup_thread_pointer();
  run_static_constructors();
  efi.init(image, systab);
  preset_filter = efi_preset_filter;
  firmware_reset = efi_reset_system;
  reserve_firmware_memory = efi_reserve_firmware_memory;
  probe_platforms();
  init_modules_infos();
  startup(loader_cmdline());
  return EFI_SUCCESS;
}
