// What the loader learns about memory and CPUs from the device tree.
#include <libfdt.h>
#include <string.h>

#include "dt.h"
#include "phys.h"
#include "region.h"

namespace {
// RAM that the tree describes twice is taken once.
bool ram_known(Region const &r)
{
  for (Region const *e = mem_manager.ram->begin(); e != mem_manager.ram->end(); ++e)
    if (e->overlaps(r) && e->type() == r.type())
      return true;
  return false;
}

// Reserves what of [begin, end] no region holds yet: a "/memreserve/" entry
// often repeats a reserved-memory node, and a boot loader may list the tree
// itself there.
void reserve_uncovered(uint64_t begin, uint64_t end, char const *name)
{
  for (;;)
    {
      Region want(begin, end);
      Region const *low = nullptr;
      for (Region const *e = mem_manager.regions->begin(); e != mem_manager.regions->end(); ++e)
        if (e->overlaps(want) && (!low || e->begin() < low->begin()))
          low = e;
      if (!low)
        {
          mem_manager.regions->add(Region(begin, end, name, Region::Arch));
          return;
        }
      uint64_t low_end = low->end();
      if (low->begin() > begin)
        mem_manager.regions->add(Region(begin, low->begin() - 1, name, Region::Arch));
      if (low_end >= end)
        return;
      begin = low_end + 1;
    }
}
} // namespace

void Dt::setup_memory() const
{
  static char const memory[] = "memory";
  for (int off = fdt_node_offset_by_prop_value(_fdt, -1, "device_type", memory, sizeof(memory));
       off >= 0;
       off = fdt_node_offset_by_prop_value(_fdt, off, "device_type", memory, sizeof(memory)))
    {
      Node n(_fdt, off);
      if (!n.is_enabled())
        continue;
      Node p = n.parent();
      Array_prop<2> reg;
      if (!n.get_reg(p, reg))
        continue;
      for (unsigned i = 0; i < reg.elements(); ++i)
        {
          uint64_t a, s;
          // Firmware leaves placeholder entries of size 0 for RAM it fills
          // in at boot; they describe no memory.
          if (!translate_reg(p, reg, i, &a, &s) || !s)
            continue;
          Region r = Region::start_size(a, s, ".ram", Region::Ram, 0, false);
          if (!ram_known(r))
            mem_manager.ram->add(r);
        }
    }

  Node rm = node_by_path("/reserved-memory");
  if (rm.is_valid())
    for (Node c = rm.first_subnode(); c.is_valid(); c = c.next_subnode())
      {
        if (!c.is_enabled())
          continue;
        // The name stays valid for the whole run: it lies in the blob.
        char const *name = c.name();
        if (!name)
          name = ".reserved";
        Array_prop<2> reg;
        if (!c.get_reg(rm, reg))
          continue;
        for (unsigned i = 0; i < reg.elements(); ++i)
          {
            uint64_t a, s;
            if (translate_reg(rm, reg, i, &a, &s) && s)
              mem_manager.regions->add(Region::start_size(a, s, name, Region::Arch, 0, false));
          }
      }

  mem_manager.regions->add(
      Region::start_size(phys_of(_fdt), total_size(), ".dtb", Region::Root, 0, false));

  // The header's reservation block: firmware keeps the secondary CPUs'
  // spin table there. The check of the tree bounded the block by the blob.
  for (int i = 0, n = fdt_num_mem_rsv(_fdt); i < n; ++i)
    {
      uint64_t a, s;
      if (fdt_get_mem_rsv(_fdt, i, &a, &s) == 0 && s)
        reserve_uncovered(a, a + s - 1, ".memreserve");
    }
}

uint64_t Dt::cpu_release_addr() const
{
  Node cpus = node_by_path("/cpus");
  if (!cpus.is_valid())
    return ALL_ONES;

  uint64_t result = ALL_ONES;
  for (Node c = cpus.first_subnode(); c.is_valid(); c = c.next_subnode())
    {
      char const *t = c.get_prop_str("device_type");
      if (!t || strcmp(t, "cpu"))
        continue;
      // The CPUs are listed in order; the first one that is not released
      // through a spin table ends the search.
      if (!c.has_prop_string("enable-method", "spin-table"))
        return result;
      uint32_t cells = 0;
      void const *p = c.get_prop("cpu-release-addr", &cells);
      if (p)
        {
          uint64_t v = read_cells(p, cells);
          if (result == ALL_ONES)
            {
              result = v;
              continue;
            }
          if (v == result)
            continue;
        }
      else if (result == ALL_ONES)
        continue;
      c.print("Sorry: Target uses core-specific CPU release addresses, but only one currently "
              "supported.\n");
    }
  return result;
}
