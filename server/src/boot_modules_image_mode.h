// The module provider for modules carried inside the loader image. It has
// no state of its own: everything lives in the module information of the
// image (module_infos.h). Every platform derives from it as its second base.
#pragma once

#include "boot_modules.h"

// The name of the regions that hold boot modules in their current place.
// Regions are told apart by the identity of this string, not its text.
extern char const MODULE_REGION_NAME[];

// Module indices in the order of their data's start addresses, for packing
// the modules without overwriting one before it has moved.
class Module_sorter
{
public:
  static constexpr unsigned CAPACITY = 256;

  // Inserts index before the first stored index whose module starts above
  // it (equal starts keep their insertion order). More than CAPACITY
  // indices stop the boot.
  void insert(uint16_t index, Boot_modules const &modules);

  unsigned count() const { return _count; }
  uint16_t operator[](unsigned i) const { return _idx[i]; }

  void clear() { _count = 0; }

private:
  uint16_t _idx[CAPACITY];
  // The start of each stored module, taken once: the insertion sort
  // compares with every stored entry.
  uint64_t _start[CAPACITY];
  unsigned _count = 0;
};

class Boot_modules_image_mode : public Boot_modules
{
public:
  // Declared first, so its source (construct_mbi.cc, which builds the
  // module information record on top of the packing below) holds the
  // class's virtual table: the record depends on the provider, not the
  // provider on the record.
  uint64_t construct_mbi(uint64_t mod_addr, Internal_module_list const &list) override;
  void reserve() override;
  Module module(uint32_t index, bool uncompress = true) const override;
  uint32_t num_modules() const override;
  void move_module(uint32_t index, uint64_t dest) override;
  int find_module(uint32_t kind, uint32_t node) const override;

  // Packs all modules into one block above mod_addr, in their address order.
  void move_modules(uint64_t mod_addr);
  // Merges the packed modules' regions into one.
  static void merge_modules();
};
