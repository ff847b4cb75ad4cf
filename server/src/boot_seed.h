// The boot seed: SEED_SIZE random bytes from a source that the firmware
// entry knows (the UEFI firmware's EFI RNG protocol, on the plain start the
// SoC's generator), handed to the kernel as the module ".boot-seed" (the
// module is exactly the seed). The loader keeps no other copy: the buffer
// the source filled is wiped once the seed is in the module. Without a
// source, or when it fails, the module is absent and the console says so;
// a seed is never made up.
#pragma once

#include "types.h"

struct Internal_module_list;

namespace Boot_seed {

constexpr unsigned SEED_SIZE = 32; // 256 bits

// Where a source writes the seed.
uint8_t *buffer();
// Clears the buffer (after a source failed half-way, say).
void wipe();
// Adds the module that receives the buffer's seed.
void add_module(Internal_module_list &list);

} // namespace Boot_seed
