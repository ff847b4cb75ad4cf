// The simulator's generic UEFI machine (--board uefi): UEFI firmware as the
// loader's UEFI support reaches it (system table, boot and runtime services,
// the configuration table with ACPI tables, the text console on standard
// output and input), with a UEFI memory map and an SPCR table given on the
// command line or by files, and the loader's generic UEFI platform in the
// platform table.
#pragma once

#include "ARCH-arm64/platform.h"

namespace Sim_uefi_board {

// Takes the value of one of the board's options ("--board uefi",
// "--efi-map", "--spcr", "--efi-map-changes", "--efi-dtb"); returns null,
// or what is wrong with it.
char const *set_option(char const *a, char const *v);

bool chosen();

// Once the boot image (or the empty one) is in place: builds the firmware,
// its memory map and its RAM, then does what the UEFI entry does before the
// platforms are probed. Returns null, or why it cannot.
char const *setup();

// The platform table of this board: the generic UEFI platform alone.
Platform_arm *const *platforms_begin();
Platform_arm *const *platforms_end();

} // namespace Sim_uefi_board
