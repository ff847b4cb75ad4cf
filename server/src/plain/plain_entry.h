// The plain start's entry sequence: what plain_start does once its memory
// is set up (zeroed data, MMU and caches on, static constructors), and what
// the simulator's plain-start boards do: the Raspberry Pi firmware entered
// the loader directly, at EL2, with the device tree's address in x0.
#pragma once

#include "types.h"

struct Firmware;

// The Pi firmware's part: nothing reserved by it beyond what the device
// tree says; presetting keeps off its stub and spin table in the first page
// and the running loader's image; the loader's identity map follows the RAM
// list and is turned off before the kernel.
extern Firmware const plain_firmware;

// Keeps x0 to x3 in boot_args and starts the loader (start_loader) with
// cmdline, null for the boot image's own. Returns only if start-up does.
void plain_entry(uint64_t const args[4], char const *cmdline = nullptr);
