// The boot seed (boot_seed.h) from the UEFI firmware's EFI RNG protocol.
#pragma once

struct Internal_module_list;

// Firmware hook of the UEFI entry: reads the seed and adds its module.
void efi_add_boot_seed(Internal_module_list &list);
