#include "module_infos.h"

#include "ARCH-arm64/platform.h"
#include "boot_image_format.h"
#include "bytes.h"
#include "console.h"
#include "kassert.h"
#include "loader_image.h"
#include "module_sorter.h"
#include "phys.h"

using namespace Boot_image;

uint64_t mod_header;
uint64_t mod_info_end;

uint64_t phys_strlen(uint64_t addr)
{
  uint64_t n = 0;
  while (*phys_ptr<char const>(addr + n))
    ++n;
  return n;
}

uint32_t mod_record_count() { return get_le32(phys_map(mod_header + HDR_COUNT, 4)); }

uint64_t mod_record(uint32_t index)
{
  return mod_header + get_le64(phys_map(mod_header + HDR_RECORDS, 8))
         + uint64_t(RECORD_SIZE) * index;
}

uint64_t mod_record_ref(uint64_t record, unsigned field)
{
  uint64_t off = get_le64(phys_map(record + field, 8));
  return off ? record + off : 0;
}

char const *loader_cmdline()
{
  uint64_t s = mod_header + get_le64(phys_map(mod_header + HDR_CMDLINE, 8));
  return phys_ptr<char const>(s, phys_strlen(s) + 1);
}

namespace {
void raise_end(uint64_t str)
{
  if (!str)
    return;
  uint64_t e = str + phys_strlen(str) + 1;
  if (e > mod_info_end)
    mod_info_end = e;
}

// Moves the block's addresses from the base they were filled in for to the
// base the image runs at. Running it again at the same base changes nothing.
void relocate_image_info(uint8_t *info)
{
  uint64_t const base = loader_image_base();
  uint64_t const delta = base - get_le64(info + INFO_BASE);
  put_le64(info + INFO_BASE, base);
  put_le64(info + INFO_OWN_END, get_le64(info + INFO_OWN_END) + delta);
  put_le64(info + INFO_MOD_AREA, get_le64(info + INFO_MOD_AREA) + delta);
  if (uint64_t a = get_le64(info + INFO_ADDR48))
    put_le64(info + INFO_ADDR48, a + delta);
}
} // namespace

void init_modules_infos()
{
  uint8_t *info = phys_ptr<uint8_t>(image_info_address(), INFO_SIZE);
  relocate_image_info(info);
  if (get_le32(info + INFO_FILLED) == 0 || get_le64(info + INFO_OWN_END) == 0
      || get_le64(info + INFO_MOD_AREA) == 0 || get_le64(info + INFO_HEADER_POS) == 0)
    panic("kernstart ELF file post-processing did not run");

  // Without a platform start-up only reports that; addresses stay as they are.
  uint64_t const header_at = loader_image_base() + get_le64(info + INFO_HEADER_POS);
  mod_header = plat ? plat->loader_to_phys(header_at) : header_at;
  kassert((reinterpret_cast<unsigned long>(mod_header) & 7ul) == 0);

  mod_info_end = 0;
  raise_end(mod_header + get_le64(phys_map(mod_header + HDR_CMDLINE, 8)));
  for (uint32_t i = 0, n = mod_record_count(); i < n; ++i)
    {
      uint64_t const r = mod_record(i);
      raise_end(mod_record_ref(r, REC_NAME));
      raise_end(mod_record_ref(r, REC_CMDLINE));
      raise_end(mod_record_ref(r, REC_MD5_COMPRESSED));
      raise_end(mod_record_ref(r, REC_MD5_DATA));
    }

  module_sorter.clear();
}
