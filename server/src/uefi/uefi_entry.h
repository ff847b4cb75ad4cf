// The UEFI firmware's entry sequence: what efi_main does once the image's
// own start-up (relocations, static constructors) is done, and what the
// simulator's UEFI boards do with their firmware.
#pragma once

#include "efi_firmware.h"

struct Firmware;

// The UEFI firmware's part: it keeps what its memory map does not list as
// conventional (reserved at start-up), allows presetting only where its map
// says conventional, gives the loader the pages it writes (allocated before
// they are written), and resets through its runtime services while boot
// services are there.
extern Firmware const uefi_firmware;

// Brings up the UEFI support (library, banner, firmware console, ACPI root
// pointer) and starts the loader (start_loader) with cmdline, null for the
// boot image's own. Returns only if start-up does.
void uefi_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE *systab, char const *cmdline = nullptr);
