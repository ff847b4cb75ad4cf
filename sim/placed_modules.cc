#include "placed_modules.h"

#include "ARCH-arm64/platform.h"
#include "boot_image_format.h"
#include "boot_modules.h"
#include "bytes.h"
#include "handover_notes.h"
#include "module_info_record.h"
#include "module_infos.h"
#include "phys.h"
#include "sim_machine.h"

namespace {

// A kind without a name of its own is taken as a plain module.
char const *kind_name(uint64_t kind)
{
  char const *name = Boot_image::kind_name(unsigned(kind));
  return name ? name : Boot_image::kind_name(Boot_image::Other);
}

// A string of simulated RAM, cut short where the RAM ends.
std::string ram_string(uint64_t addr)
{
  std::string s;
  for (; addr && Sim::is_ram(addr, 1) && s.size() < 4096; ++addr)
    {
      char const c = *phys_ptr<char const>(addr, 1);
      if (!c)
        break;
      s += c;
    }
  return s;
}

} // namespace

std::vector<Placed_module> placed_modules()
{
  std::vector<Placed_module> out;
  Handover_notes const &h = handover_notes;
  // The loader has read every record by the time the record is built.
  if (!h.have_mbi || !plat || !Sim::is_ram(h.mbi, Mbi::HEADER_SIZE))
    return out;
  Boot_modules const *mods = plat->modules();
  uint32_t const n = mods->num_modules();
  for (uint32_t i = 0; i < n; ++i)
    {
      Module const m = mods->module(i);
      uint64_t const r = mod_record(i);
      uint64_t const kind
          = get_le64(phys_map(r + Boot_image::REC_FLAGS, 8)) & Boot_image::KIND_MASK;
      out.push_back(Placed_module{ i, m.name ? m.name : "", kind_name(kind), m.start, m.end,
                                   ram_string(mod_record_ref(r, Boot_image::REC_CMDLINE)) });
    }
  q7util_q7mod_info const *mbi = phys_ptr<q7util_q7mod_info const>(h.mbi);
  uint32_t const count = mbi->mods_count;
  for (uint32_t j = n; j < count; ++j)
    {
      uint64_t const e = h.mbi + Mbi::HEADER_SIZE + Mbi::ENTRY_SIZE * j;
      if (!Sim::is_ram(e, Mbi::ENTRY_SIZE))
        break;
      Mbi_module const *m = phys_ptr<Mbi_module const>(e);
      std::string name = ram_string(m->cmdline);
      if (!name.empty() && name[0] == '.')
        name.erase(0, 1);
      out.push_back(Placed_module{ j, name, "internal", m->mod_start, m->mod_end, name });
    }
  return out;
}
