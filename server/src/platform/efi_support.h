// The UEFI support: firmware library set-up, the firmware console, the ACPI
// root pointer, and (for platforms that need them) the memory map, the
// graphics mode and leaving boot services.
#pragma once

extern "C" {
#include <efi.h>
}

#include "../types.h"

class Efi_support
{
public:
  void init(EFI_HANDLE image, EFI_SYSTEM_TABLE *systab);

  EFI_HANDLE image_handle = nullptr;
  EFI_SYSTEM_TABLE *system_table = nullptr;
  uint64_t rsdp = 0;
};

extern Efi_support efi;
