// The UEFI entry: gnu-efi's start-up code has relocated the image and calls
// efi_main with the image handle and the system table.
#include "runtime.h"
#include "uefi_entry.h"

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *systab)
{
  setup_thread_pointer();
  run_static_constructors();
  uefi_entry(image, systab);
  return EFI_SUCCESS;
}
