#include "dt.h"

#include <libfdt.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "console.h"
#include "dt_check.h"
#include "phys.h"
#include "region.h"

namespace {
uint32_t get_be32(void const *p)
{
  uint8_t const *b = static_cast<uint8_t const *>(p);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
} // namespace

void Dt::init(uint64_t fdt)
{
  if (!fdt)
    return;
  // Only the header is known to be there until it has been checked; its
  // total size then tells how much of memory the tree covers.
  _fdt = phys_map(fdt, sizeof(struct fdt_header));
  int r = fdt_check_header(_fdt);
  if (r >= 0)
    {
      _fdt = phys_map(fdt, total_size());
      r = dt_check_structure(_fdt, fdt);
    }
  if (r < 0)
    {
      _fdt = nullptr;
      print("FDT sanity check failed: %s (%d)\n", fdt_strerror(r), r);
    }
}

void Dt::check_have_fdt() const
{
  if (!have_fdt())
    panic("This platform needs a device tree, please provide one.");
}

uint32_t Dt::total_size() const { return get_be32(static_cast<uint8_t const *>(_fdt) + 4); }

Dt::Node Dt::node_by_path(char const *path) const
{
  return Node(_fdt, fdt_path_offset(_fdt, path));
}

Dt::Node Dt::node_by_phandle(uint32_t phandle) const
{
  return Node(_fdt, fdt_node_offset_by_phandle(_fdt, phandle));
}

Dt::Node Dt::node_by_compatible(char const *compatible) const
{
  return Node(_fdt, fdt_node_offset_by_compatible(_fdt, -1, compatible));
}

void Dt::print(char const *fmt, ...)
{
  printf("DT: ");
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
}

void Dt::dump() const
{
  print("Dumping device tree:\n");
  uint8_t const *b = static_cast<uint8_t const *>(_fdt);
  for (uint32_t i = 0, n = total_size(); i < n; ++i)
    printf("%02x ", b[i]);
  printf("\n");
}

uint64_t Dt::read_cells(void const *data, unsigned count)
{
  uint8_t const *p = static_cast<uint8_t const *>(data);
  uint64_t r = 0;
  for (unsigned i = 0; i < count; ++i)
    r = (r << 32) | get_be32(p + i * 4);
  if (count * 4 > sizeof(r))
    print("Cell size %zu larger than provided storage type %zu!\n", size_t(count) * 4, sizeof(r));
  return r;
}

bool Dt::translate_address(Node bus, uint64_t &addr, uint64_t &size) const
{
  if (bus.offset() == 0)
    return true;

  uint32_t ca, cs, pa, ps;
  if (!bus.get_cells(ca, cs))
    return false;
  Node parent = bus.parent();
  if (!parent.get_cells(pa, ps))
    return false;

  Array_prop<3> ranges;
  ranges.data = bus.get_prop("ranges", &ranges.len);
  // Without "ranges" the bus is not mapped into its parent at all.
  if (!ranges.data)
    return false;
  ranges.cell_size[0] = ca;
  ranges.cell_size[1] = pa;
  ranges.cell_size[2] = cs;
  ranges.elem_size = ca + pa + cs;
  if (ranges.len % ranges.elem_size)
    {
      bus.print("Unexpected ranges property size.\n");
      return false;
    }
  // An empty "ranges" maps the bus one to one onto its parent, whose own
  // "ranges" then go on with the translation.
  if (ranges.len < ranges.elem_size)
    return translate_address(parent, addr, size);

  for (unsigned i = 0; i < ranges.elements(); ++i)
    {
      uint64_t child = ranges.get(i, 0);
      uint64_t parent_addr = ranges.get(i, 1);
      uint64_t length = ranges.get(i, 2);
      // By offsets into the range: neither end may wrap around 2^64.
      if (addr >= child && addr - child <= length && size <= length - (addr - child))
        {
          if (parent_addr + (addr - child) < parent_addr)
            return false;
          addr = parent_addr + addr - child;
          return translate_address(parent, addr, size);
        }
    }
  return false;
}

Dt::Node Dt::Node::parent() const { return Node(_fdt, fdt_parent_offset(_fdt, _off)); }

Dt::Node Dt::Node::first_subnode() const { return Node(_fdt, fdt_first_subnode(_fdt, _off)); }

Dt::Node Dt::Node::next_subnode() const { return Node(_fdt, fdt_next_subnode(_fdt, _off)); }

char const *Dt::Node::name() const { return fdt_get_name(_fdt, _off, nullptr); }

void Dt::Node::print(char const *fmt, ...) const
{
  char const *n = _off == 0 ? "/" : name();
  if (n)
    printf("DT[%s]: ", n);
  else
    printf("DT[@%d]: ", _off);
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
}

void const *Dt::Node::get_prop(char const *name, uint32_t *cells) const
{
  int len;
  void const *p = fdt_getprop_namelen(_fdt, _off, name, int(strlen(name)), &len);
  if (p && cells)
    *cells = uint32_t(len) / 4;
  return p;
}

char const *Dt::Node::get_prop_str(char const *name) const
{
  int len;
  void const *p = fdt_getprop_namelen(_fdt, _off, name, int(strlen(name)), &len);
  if (!p)
    return nullptr;
  if (!memchr(p, 0, size_t(len)))
    {
      print("Property '%s' does not hold a valid string.", name);
      return nullptr;
    }
  return static_cast<char const *>(p);
}

bool Dt::Node::has_prop_string(char const *prop, char const *str) const
{
  return fdt_stringlist_search(_fdt, _off, prop, str) >= 0;
}

bool Dt::Node::is_enabled() const
{
  char const *s = get_prop_str("status");
  return !s || !strcmp(s, "ok") || !strcmp(s, "okay");
}

bool Dt::Node::get_cells(uint32_t &ac, uint32_t &sc) const
{
  int a = fdt_address_cells(_fdt, _off);
  int s = fdt_size_cells(_fdt, _off);
  // Negative codes of libfdt count as too large.
  if (uint32_t(a) > 2 || uint32_t(s) > 2)
    {
      print("Unsupported value for address/size cells: %d/%d\n", a, s);
      return false;
    }
  ac = uint32_t(a);
  sc = uint32_t(s);
  return true;
}

bool Dt::Node::get_reg(Node parent, Array_prop<2> &reg) const
{
  if (!parent.is_valid())
    return false;
  uint32_t ac, sc;
  if (!parent.get_cells(ac, sc))
    return false;
  void const *p = get_prop("reg", &reg.len);
  reg.data = p;
  if (!p)
    reg.len = 0;
  reg.cell_size[0] = ac;
  reg.cell_size[1] = sc;
  reg.elem_size = ac + sc;
  if (!p)
    return false;
  return reg.len % reg.elem_size == 0;
}

// What the loader learns about memory and CPUs from the device tree.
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
// An entry whose size runs past the top of the address space keeps what
// lies below the top: a region cannot wrap.
uint64_t size_below_top(uint64_t a, uint64_t s, Dt::Node const *n)
{
  if (a == 0 || s <= 0 - a)
    return s;
  if (n)
    n->print("reg entry %lx of size %lx runs past the top of the address space, cut there\n",
             (unsigned long)a, (unsigned long)s);
  else
    Dt::print("reserved entry %lx of size %lx runs past the top of the address space, cut there\n",
              (unsigned long)a, (unsigned long)s);
  return 0 - a;
}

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
          mem_manager.regions->add_exact(Region(begin, end, name, Region::Arch));
          return;
        }
      uint64_t low_end = low->end();
      if (low->begin() > begin)
        mem_manager.regions->add_exact(Region(begin, low->begin() - 1, name, Region::Arch));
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
          s = size_below_top(a, s, &n);
          Region r = Region::start_size(a, s, ".ram", Region::Ram, 0, false);
          if (!ram_known(r))
            mem_manager.ram->add(r);
        }
    }
  reserve_memory();
}

void Dt::reserve_memory() const
{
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
            // Every reserved byte counts, a single one too.
            if (translate_reg(rm, reg, i, &a, &s) && s)
              mem_manager.regions->add_exact(
                  Region::start_size(a, size_below_top(a, s, &c), name, Region::Arch, 0, false));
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
        reserve_uncovered(a, a + size_below_top(a, s, nullptr) - 1, ".memreserve");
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
