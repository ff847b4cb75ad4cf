// Placing a boot image in the simulated machine, as the firmware would load
// the board's kernstart.efi: the file's bytes at a fixed base (file offsets
// are the image's addresses relative to its base in these images).
#pragma once

#include <stdint.h>

namespace Sim {

// Where the image goes: the top 32 MiB of a Raspberry Pi 3's 960 MiB of RAM
// ([0, 0x3c000000)), where its firmware puts a UEFI application.
constexpr uint64_t BOOT_IMAGE_BASE = 0x3a000000;

// Loads the file at BOOT_IMAGE_BASE (the machine gets RAM under the whole
// image), finds its Image_info block by its magic and sets the loader image
// from it. On failure returns false with a reason in *why.
bool place_boot_image(char const *path, char const **why);

// Without an image file: a boot image with no modules and an empty loader
// command line at the same place.
void place_empty_boot_image();

} // namespace Sim
