// The boot image's module area as the loader finds it: the input is the
// whole area from the module header on (header, records, strings, attribute
// blocks and module data, as the image tool lays it out), behind a fixed,
// filled-in Image_info block. The loader walks it from init_modules_infos
// through reserve, the module choice per kind and node, and construct_mbi.
//
// The area carries no length of its own and the loader follows the offsets
// that the image tool wrote without checking them, so the harness first
// folds every offset and size into the input (as the tool guarantees) and
// puts a NUL behind it, so that every string ends inside the area; what is fuzzed is everything
// else: counts, kinds, names, command lines, attribute blocks, module sizes and their places.
#include <string.h>

#include <vector>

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
constexpr uint64_t OWN_END = 0x102000;    // one past the loader's own code and data
constexpr uint64_t AREA_END = 0x20000000; // the module area ends on this page
constexpr uint64_t FREE_RAM = 0x40000000; // where the modules are packed
constexpr uint64_t FREE_SIZE = 0x1000000;

// The offset field at rec + field refers into [0, limit) of the area, or is
// left 0 when zero means "none".
void fold(std::vector<uint8_t> &a, uint64_t rec, unsigned field, uint64_t limit, bool keep_zero)
{
  uint8_t *f = a.data() + rec + field;
  uint64_t const v = get_le64(f);
  if (keep_zero && v == 0)
    return;
  uint64_t const target = limit ? (rec + v) % limit : 0;
  put_le64(f, target - rec);
}

// Makes the area's references land inside it; false if it is too short to
// hold a module header.
bool fold_area(std::vector<uint8_t> &a)
{
  uint64_t const n = a.size();
  if (n < HEADER_SIZE)
    return false;
  fold(a, 0, HDR_CMDLINE, n, false);
  fold(a, 0, HDR_RECORDS, n, false);
  uint64_t const first = get_le64(a.data() + HDR_RECORDS);
  uint64_t const room = first + RECORD_SIZE <= n ? (n - first) / RECORD_SIZE : 0;
  if (get_le32(a.data() + HDR_COUNT) > room)
    put_le32(a.data() + HDR_COUNT, uint32_t(room));
  for (uint64_t i = 0, c = get_le32(a.data() + HDR_COUNT); i < c; ++i)
    {
      uint64_t const r = first + i * RECORD_SIZE;
      fold(a, r, REC_DATA, n, false);
      fold(a, r, REC_NAME, n, false);
      fold(a, r, REC_CMDLINE, n, true);
      fold(a, r, REC_MD5_COMPRESSED, n, true);
      fold(a, r, REC_MD5_DATA, n, true);
      fold(a, r, REC_ATTRS, n - 3, false);
      uint64_t const data = r + get_le64(a.data() + r + REC_DATA);
      uint32_t const size = get_le32(a.data() + r + REC_SIZE);
      if (size > n - data)
        put_le32(a.data() + r + REC_SIZE, uint32_t(size % (n - data + 1)));
    }
  a.push_back(0);
  return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  // The module header is 8-byte aligned and the area ends where the input does.
  std::vector<uint8_t> a(data, data + (size & ~size_t(7)));
  if (!fold_area(a))
    return 0;
  size = a.size();
  Fuzz::run([&] {
    uint64_t const area = Fuzz::place_input(AREA_END, a.data(), size);
    Fuzz::list_ram(area, size);
    Fuzz::add_free_ram(FREE_RAM, FREE_SIZE);

    Sim::add_ram(INFO_AT, INFO_SIZE);
    uint8_t *info = phys_ptr<uint8_t>(INFO_AT, INFO_SIZE);
    memcpy(info, INFO_MAGIC, sizeof(INFO_MAGIC));
    put_le32(info + INFO_FILLED, 1);
    put_le64(info + INFO_BASE, 0);
    put_le64(info + INFO_OWN_END, OWN_END - IMAGE_BASE);
    put_le64(info + INFO_MOD_AREA, area - IMAGE_BASE);
    put_le64(info + INFO_HEADER_POS, area - IMAGE_BASE);
    Sim::set_loader_image(IMAGE_BASE, IMAGE_BASE, OWN_END, INFO_AT);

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
