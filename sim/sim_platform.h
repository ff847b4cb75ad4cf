// The simulator's minimal platform: its own console, no memory map of its
// own (RAM comes from "-mem="), reboot and kernel entry end the run.
#pragma once

#include "ARCH-arm64/platform.h"

class Sim_platform : public Platform_arm
{
public:
  void init() override;
  void setup_memory_map() override {}
  Boot_modules *modules() override { return nullptr; }
  bool probe() override { return true; }
  void reboot() override;
};
