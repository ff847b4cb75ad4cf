// Placing a boot image in the simulated machine, as the firmware would load
// it: the file's bytes at a fixed base (file offsets are the image's
// addresses relative to its base in these images).
#pragma once

#include <stdint.h>

namespace Sim {

// Where a UEFI application goes: the top 32 MiB of a Raspberry Pi 3's
// 960 MiB of RAM ([0, 0x3c000000)), where its firmware puts one.
constexpr uint64_t BOOT_IMAGE_BASE = 0x3a000000;
// Where the Pi 5 firmware puts a plain-start kernel (the card's
// kernel_address).
constexpr uint64_t PLAIN_IMAGE_BASE = 0x80000;
// The largest image file taken: more than any board's firmware loads.
constexpr uint64_t MAX_IMAGE_SIZE = uint64_t(1) << 30;

// Loads the file at base (the machine gets RAM under the whole image),
// finds its Image_info block by its magic and sets the loader image from
// it. A UEFI image (PE32+) is refused unless uefi_allowed. On failure
// returns false with a reason in *why.
bool place_boot_image(char const *path, uint64_t base, bool uefi_allowed, char const **why);

// Without an image file: a boot image with no modules and an empty loader
// command line at base.
void place_empty_boot_image(uint64_t base);

} // namespace Sim
