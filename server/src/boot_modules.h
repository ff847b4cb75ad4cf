// The module provider: start-up's only view of the boot modules.
#pragma once

#include "types.h"

struct Internal_module_list;

// Where one module's data lies now (physical addresses, end exclusive).
struct Module
{
  uint64_t start = 0;
  uint64_t end = 0;
  char const *name = nullptr;
  // The first entry of the module's attribute block (the byte after
  // "ATTR"), or null when it has none.
  uint8_t const *attributes = nullptr;
};

// The module's name for messages; "[Unknown]" when it has none.
inline char const *module_label(Module const &m) { return m.name ? m.name : "[Unknown]"; }

class Boot_modules
{
public:
  virtual ~Boot_modules() {}
  // Enters the module information area and every module, in place, into
  // the regions list.
  virtual void reserve() = 0;
  virtual Module module(uint32_t index, bool uncompress = true) const = 0;
  virtual uint32_t num_modules() const = 0;
  // Packs the modules above mod_addr and builds the module information
  // record; returns the record's physical address.
  virtual uint64_t construct_mbi(uint64_t mod_addr, Internal_module_list const &list) = 0;
  virtual void move_module(uint32_t index, uint64_t dest) = 0;
  // The index of the first module of this kind for the node, or -1.
  virtual int find_module(uint32_t kind, uint32_t node) const = 0;
};
