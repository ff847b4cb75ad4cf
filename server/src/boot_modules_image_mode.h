// The module provider for modules carried inside the loader image. It has
// no state of its own: everything lives in the module information of the
// image (module_infos.h). Every platform derives from it as its second base.
#pragma once

#include "boot_modules.h"

class Boot_modules_image_mode : public Boot_modules
{
public:
  void reserve() override;
  Module module(uint32_t index, bool uncompress = true) const override;
  uint32_t num_modules() const override;
  uint64_t construct_mbi(uint64_t mod_addr, Internal_module_list const &list) override;
  void move_module(uint32_t index, uint64_t dest) override;
  int find_module(uint32_t kind, uint32_t node) const override;

  // Packs all modules into one block above mod_addr, in their address order.
  void move_modules(uint64_t mod_addr);
  // Merges the packed modules' regions into one.
  static void merge_modules();
};
