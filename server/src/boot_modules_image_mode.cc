#include "boot_modules_image_mode.h"

#include "boot_image_format.h"
#include "bytes.h"
#include "console.h"
#include "module_infos.h"
#include "module_nodes.h"
#include "module_region.h"
#include "phys.h"
#include "region.h"

using namespace Boot_image;

uint32_t Boot_modules_image_mode::num_modules() const { return mod_record_count(); }

Module Boot_modules_image_mode::module(uint32_t index, bool) const
{
  uint64_t const r = mod_record(index);
  uint8_t const *rec = phys_ptr<uint8_t const>(r, RECORD_SIZE);
  Module m;
  m.start = r + get_le64(rec + REC_DATA);
  m.end = m.start + get_le32(rec + REC_SIZE);
  // A name offset of 0 means no name, as for command lines.
  if (uint64_t const name = mod_record_ref(r, REC_NAME))
    m.name = phys_ptr<char const>(name, phys_strlen(name) + 1);
  uint64_t const attrs = r + get_le64(rec + REC_ATTRS);
  uint8_t const *magic = phys_ptr<uint8_t const>(attrs, 4);
  if (magic[0] == 'A' && magic[1] == 'T' && magic[2] == 'T' && magic[3] == 'R')
    m.attributes = phys_ptr<uint8_t const>(attrs + 4, 1);
  return m;
}

void Boot_modules_image_mode::reserve()
{
  // Everything of the module information that is read later, the modules'
  // attribute blocks among it, stays reserved up to its last byte.
  regions_list.add(Region(mod_info_begin, mod_info_end - 1, ".modinfo", Region::Boot, 0));
  for (uint32_t i = 0, n = num_modules(); i < n; ++i)
    {
      Module const m = module(i);
      if (m.end == m.start)
        panic("Module %hu '%s' empty, modules must not have zero size.", (unsigned short)i,
              module_label(m));
      regions_list.add_exact(
          Region(m.start, m.end - 1, MODULE_REGION_NAME, Region::Boot, short(i)));
    }
}

int Boot_modules_image_mode::find_module(uint32_t kind, uint32_t node) const
{
  for (uint32_t i = 0, n = num_modules(); i < n; ++i)
    {
      uint64_t const flags = get_le64(phys_map(mod_record(i) + REC_FLAGS, 8));
      if ((flags & KIND_MASK) == kind && module_in_node(module(i).attributes, node))
        return int16_t(i);
    }
  return -1;
}
