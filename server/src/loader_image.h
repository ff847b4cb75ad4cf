// Where the loader's own image lies in physical memory. The board image
// takes this from its link-time markers; the simulator from where it
// placed the image file.
#pragma once

#include "types.h"

// The run-time address of the image's first byte (its base).
uint64_t loader_image_base();
// The first byte of the loader's code and one past its own code and data
// (the boot image payload and relocation records lie behind the end).
uint64_t loader_image_start();
uint64_t loader_image_end();
// The Image_info block.
uint64_t image_info_address();
// One past the image's last byte as it was loaded (the module area ends
// there at the latest); all ones when the image does not say.
uint64_t loader_image_limit();
