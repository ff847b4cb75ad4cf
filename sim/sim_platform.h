// The simulator's minimal platform: its own console, no memory map of its
// own (RAM comes from "-mem="), the boot image the simulator placed as its
// modules; reboot and kernel entry end the run.
#pragma once

#include "ARCH-arm64/platform.h"
#include "boot_modules_image_mode.h"

class Sim_platform : public Platform_arm, public Boot_modules_image_mode
{
public:
  void init() override;
  void setup_memory_map() override {}
  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }
  void reboot() override;
};
