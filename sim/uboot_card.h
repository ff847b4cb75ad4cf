// The Raspberry Pi 3 and 4 as the project's SD card starts a UEFI image:
// the card's U-Boot environment checks the file's size, loads it and has
// U-Boot's UEFI start it; U-Boot keeps its relocated code, stack, heap and
// device trees, and its image loader copies the PE image into memory it
// allocates. What U-Boot keeps is modelled here once, as measured on the
// emulated boards.
#pragma once

#include <stdint.h>

namespace Uboot_card {

// How U-Boot's UEFI aligns the image it loads.
constexpr uint64_t IMAGE_ALIGN = 0x1000;

// Null, or the card's own refusal of a file of this size on a board whose
// first RAM bank ends at ram_top.
char const *refusal(char const *board, uint64_t file_size, uint64_t ram_top);

// The largest file the card starts on such a board.
uint64_t largest_image(char const *board, uint64_t ram_top);

// Enters what U-Boot keeps into the firmware's memory map.
void keep(char const *board, uint64_t ram_top);

// U-Boot's copy of the device tree for the application: its size for a
// tree of totalsize bytes (room to grow), in ACPI reclaim memory, the
// highest pages below tree_limit.
uint64_t tree_size(uint64_t totalsize);
uint64_t tree_limit(uint64_t totalsize);

} // namespace Uboot_card
