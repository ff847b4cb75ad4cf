// The simulator's Raspberry Pi boards (--board rpi3|rpi4|rpi5): the CPU,
// RAM and devices of each, and the loader's real board platforms in the
// platform table. Without a board the simulator keeps its minimal platform.
#pragma once

#include "ARCH-arm64/platform.h"

namespace Sim_board {

// Whether a is one of the board options; each takes one value.
bool is_option(char const *a);
// Takes a board option's value; returns null, or what is wrong with it.
char const *set_option(char const *a, char const *value);

bool chosen();
// The chosen board's name, or null.
char const *name();
// Whether the chosen board's firmware starts the plain-start image (rpi5)
// rather than a UEFI application.
bool plain_start();

// Builds the chosen board's machine: CPU registers, RAM, the mailbox, the
// console UART, the watchdog or PSCI firmware, and for rpi5 the device tree
// in RAM with its address in x0. Returns null, or why it cannot.
char const *setup();

// The platform table with a board: Platform_rpi5, then Platform_rpi.
Platform_arm *const *platforms_begin();
Platform_arm *const *platforms_end();

} // namespace Sim_board
