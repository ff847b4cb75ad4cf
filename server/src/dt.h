// The flattened device tree that the firmware handed over, read through
// libfdt. The blob is never written, copied or moved: region names of the
// reserved memory point into it, so it stays where it is for the whole run.
#pragma once

#include "kassert.h"
#include "types.h"

class Dt
{
public:
  // A node of the tree, passed by value. A negative offset is no node (it holds libfdt's error
  // code); offset 0 is the root. The tree is read-only, so handles may be copied freely.
  class Node;

  // A property as elements of N columns of big-endian cells: "reg" (address,
  // size) or "ranges" (child address, parent address, length). No column has
  // more than 2 cells, so every value fits in 64 bits; lengths count cells.
  template <unsigned N> struct Array_prop;

  // Adopts the tree at physical address fdt after its header check; a null
  // address or a tree that fails the check leaves no tree.
  void init(uint64_t fdt);
  bool have_fdt() const;
  void check_have_fdt() const;

  Node node_by_path(char const *path) const;
  Node node_by_phandle(uint32_t phandle) const;
  Node node_by_compatible(char const *compatible) const;

  // "DT: " and the text.
  static void print(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
  // Every byte of the blob in hexadecimal.
  void dump() const;

  // count big-endian cells as one number; only the last two cells survive.
  static uint64_t read_cells(void const *data, unsigned count);

  // Translates [addr, addr + size] from the address space of the children of
  // bus into the CPU's; size never changes.
  bool translate_address(Node bus, uint64_t &addr, uint64_t &size) const;
  template <unsigned N>
  bool translate_reg(Node parent, Array_prop<N> const &reg, unsigned element, uint64_t *addr_out,
                     uint64_t *size_out) const;

  // The RAM, the reserved memory and the tree itself as regions; reserve_memory: the last two.
  void setup_memory() const;
  void reserve_memory() const;
  // The spin-table release address shared by all CPUs, ALL_ONES if none.
  uint64_t cpu_release_addr() const;

  // The blob, null without a tree; its size from its header.
  void const *fdt() const;
  uint32_t total_size() const;

private:
  void const *_fdt = nullptr;
};

template <unsigned N> struct Dt::Array_prop
{
  unsigned elements() const { return len / elem_size; }

  uint64_t get(unsigned element, unsigned cell) const
  {
    // Only a caller's error fails these: callers loop up to elements() with
    // columns below N. The checks keep their lines, which their reports name.
    kassert(cell < N);
    kassert(element < elements());
    unsigned off = element * elem_size;
    for (unsigned c = 0; c < cell; ++c)
      off += cell_size[c];
    return Dt::read_cells(static_cast<uint8_t const *>(data) + off * 4, cell_size[cell]);
  }

  void const *data = nullptr; // the first cell
  uint32_t len = 0;           // in cells
  uint32_t cell_size[N] = {};
  uint32_t elem_size = 0;
};

class Dt::Node
{
public:
  Node(void const *fdt, int offset) : _fdt(fdt), _off(offset) {}

  bool is_valid() const { return _off >= 0; }
  int offset() const { return _off; }

  Node parent() const;
  Node first_subnode() const;
  Node next_subnode() const;

  // The full name (unit address included), null if it cannot be read.
  char const *name() const;

  // Prints "DT[<full name>]: " ("/" for the root) and the text.
  void print(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));

  // The property, with its length in whole cells when cells is given.
  void const *get_prop(char const *name, uint32_t *cells = nullptr) const;
  // The property if it holds a NUL-terminated string, else null.
  char const *get_prop_str(char const *name) const;
  bool has_prop_string(char const *prop, char const *str) const;

  bool is_enabled() const;
  // This node's #address-cells and #size-cells, each at most 2.
  bool get_cells(uint32_t &ac, uint32_t &sc) const;
  // This node's "reg" in the cell sizes of parent.
  bool get_reg(Node parent, Array_prop<2> &reg) const;

private:
  void const *_fdt;
  int _off;
};

template <unsigned N>
bool Dt::translate_reg(Node parent, Array_prop<N> const &reg, unsigned element, uint64_t *addr_out,
                       uint64_t *size_out) const
{
  if (element >= reg.elements())
    return false;
  uint64_t a = reg.get(element, 0);
  uint64_t s = reg.get(element, 1);
  if (!translate_address(parent, a, s))
    return false;
  if (addr_out)
    *addr_out = a;
  if (size_out)
    *size_out = s;
  return true;
}

inline bool Dt::have_fdt() const { return _fdt != nullptr; }
inline void const *Dt::fdt() const { return _fdt; }
