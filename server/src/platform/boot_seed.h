// The boot seed: SEED_SIZE random bytes from the firmware's EFI RNG
// protocol, handed to the kernel as the module ".boot-seed" (the module is
// exactly the seed). The loader keeps no other copy: the bytes it read are
// wiped once they are in the module. Without an RNG, or when it fails, the
// module is absent and the console says so; a seed is never made up.
#pragma once

#include "../types.h"

struct Internal_module_list;

namespace Boot_seed {

constexpr unsigned SEED_SIZE = 32; // 256 bits

// Firmware hook of the UEFI entry: reads the seed and adds its module.
void add_module(Internal_module_list &list);

} // namespace Boot_seed
