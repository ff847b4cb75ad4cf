/*
 * Describes the loader's own image as a Boot region in physical addresses.
 */
#include "ARCH-arm64/platform.h"
#include "elf_loader.h"
#include "loader_image.h"

Region loader_region()
{
  return Region(plat->loader_to_phys(loader_image_start()),
                plat->loader_to_phys(loader_image_end()) - 1, ".kernstart", Region::Boot, 0, false);
}
