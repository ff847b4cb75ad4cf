// The UEFI entry: gnu-efi's start-up code has relocated the image and calls
// efi_main with the image handle and the system table.
#include "ARCH-arm64/arch.h"
#include "libc/runtime.h"
#include "uefi/uefi_entry.h"

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *systab)
{
  // UEFI promises FP and SIMD usable; a firmware that left them trapped
  // would otherwise stop the first formatted output. The firmware keeps
  // its exception vectors: it takes its own interrupts through them while
  // boot services run, and reports a fault itself.
  Arch::enable_fp();
  setup_thread_pointer();
  run_static_constructors();
  uefi_entry(image, systab);
  return EFI_SUCCESS;
}
