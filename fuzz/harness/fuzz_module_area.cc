// The boot image's module area as the loader finds it: the input is the
// Image_info block's fields as the image tool filled them in (44 bytes,
// little-endian: filled, 32 bits; then 64 bits each: the base the
// addresses refer to, the end of the loader's own part, the module area's
// start, the image's recorded end or 0 (offset 0x48), the module header's
// position from the image base) and then the whole area as the image tool
// lays it out (the image-wide attribute block, the module header, records,
// strings, attribute blocks and module data, every offset as the image
// carries it). The image runs at a base of its own, so the loader moves the
// block's addresses there (relocate_image_info) before it reads any; the
// area starts on a page behind the loader's own code and data, as in an
// image, and the image ends with the area's last page (the loader knows
// that end and stops at any reference beyond it, or before the recorded
// end when that is lower). The loader walks it from init_modules_infos
// through reserve, the module choice per kind and node, and construct_mbi.
#include <string.h>

#include "ARCH-arm64/platform.h"
#include "boot_image_format.h"
#include "boot_modules_image_mode.h"
#include "bytes.h"
#include "fuzz_machine.h"
#include "internal_module.h"
#include "module_infos.h"
#include "phys.h"
#include "region.h"
#include "sim_loader_image.h"
#include "sim_machine.h"

using namespace Boot_image;

namespace {
constexpr uint64_t IMAGE_BASE = 0x100000;
constexpr uint64_t INFO_AT = 0x101000;    // the Image_info block in the loader's data
constexpr uint64_t OWN_END = 0x101800;    // one past the loader's own code and data
constexpr uint64_t AREA = 0x102000;       // the module area, on the next page
constexpr uint64_t FREE_RAM = 0x40000000; // where the modules are packed
constexpr uint64_t FREE_SIZE = 0x1000000;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  constexpr size_t FIELDS = 4 + 5 * 8;
  if (size <= FIELDS)
    return 0;
  uint8_t const *const fields = data;
  data += FIELDS;
  size -= FIELDS;
  Fuzz::run([&] {
    // The image, one piece of RAM; its last page is zero behind the area.
    uint64_t const area = AREA;
    uint64_t const image_end = (area + size + PAGE - 1) & ~(PAGE - 1);
    Sim::add_ram(IMAGE_BASE, image_end - IMAGE_BASE);
    memcpy(phys_map(area, size), data, size);
    Fuzz::list_ram(IMAGE_BASE, image_end - IMAGE_BASE);
    Fuzz::add_free_ram(FREE_RAM, FREE_SIZE);

    uint8_t *info = phys_ptr<uint8_t>(INFO_AT, INFO_SIZE);
    memcpy(info, INFO_MAGIC, sizeof(INFO_MAGIC));
    memcpy(info + INFO_FILLED, fields, 4);
    memcpy(info + INFO_BASE, fields + 4, 8);
    memcpy(info + INFO_OWN_END, fields + 12, 8);
    memcpy(info + INFO_MOD_AREA, fields + 20, 8);
    memcpy(info + INFO_IMAGE_END, fields + 28, 8);
    memcpy(info + INFO_HEADER_POS, fields + 36, 8);
    Sim::set_loader_image(IMAGE_BASE, IMAGE_BASE, OWN_END, INFO_AT);
    Sim::set_loader_image_limit(image_end);

    init_modules_infos();
    Boot_modules *mods = plat->modules();
    mods->reserve();
    for (uint32_t kind = Kernel; kind <= Roottask; ++kind)
      for (uint32_t node = 0; node < 3; ++node)
        {
          int const m = mods->find_module(kind, node);
          if (m >= 0)
            (void)mods->module(uint32_t(m));
        }
    Internal_module_list none;
    mods->construct_mbi(FREE_RAM, none);
    for (uint32_t i = 0, n = mods->num_modules(); i < n; ++i)
      (void)mods->module(i);
  });
  return 0;
}
