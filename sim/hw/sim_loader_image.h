// Where the simulated machine's loader image lies: the simulator sets it
// from where it placed the boot image file, the tests from their fixtures.
#pragma once

#include <stdint.h>

namespace Sim {

// base: the image's first byte; [start, end): the loader's own code and
// data; info: the Image_info block inside the image.
void set_loader_image(uint64_t base, uint64_t start, uint64_t end, uint64_t info);

// One past the image's last byte as loaded (where the module area ends at
// the latest). set_loader_image resets it to all ones: no known end.
void set_loader_image_limit(uint64_t limit);

} // namespace Sim
