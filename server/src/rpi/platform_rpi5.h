// Raspberry Pi 5 (Cortex-A76): RAM, firmware reservations and the CPUs'
// release address from the device tree that a plain start receives, the
// PL011 as console, reset through PSCI. The tree goes to the root task as
// the ".fdt" module; it and the firmware reservations stay reserved when
// "-mem=" gives the RAM.
#pragma once

#include "ARCH-arm64/arch.h"
#include "ARCH-arm64/platform.h"
#include "boot_modules_image_mode.h"
#include "dt.h"
#include "internal_module.h"

class Platform_rpi5 : public Platform_arm, public Boot_modules_image_mode
{
public:
  Platform_rpi5();

  void init() override;
  void setup_memory_map() override;
  // Without the tree's memory map ("-mem="): reserves the tree and what it
  // reserves all the same.
  void post_memory_hook() override;
  Boot_modules *modules() override { return this; }
  bool probe() override;
  void reboot() override;
  void add_internal_modules(Internal_module_list &list) override;
  void setup_kernel_options(Kernel_options *lko) override;
  // The device tree's address from the plain start's x0; 0 under UEFI.
  virtual uint64_t boot_fdt();

  static constexpr uint64_t UART_BASE = 0x107D001000;

private:
  // The tree as a module: its place in memory, nothing while there is none.
  class Fdt_module : public Internal_module
  {
  public:
    explicit Fdt_module(Dt const *dt) : dt(dt) { name = ".fdt"; }
    void range(uint64_t entry) const override;

  private:
    Dt const *dt;
  };

  Fdt_module fdt_module;
  Dt dt;
  bool memory_from_tree = false; // setup_memory_map ran
};
