// The simulator's minimal platform: its own console, its own memory map
// (the --ram ranges, by default 1 GiB at 0), the boot image the simulator
// placed as its modules; reboot and kernel entry end the run.
#pragma once

#include "ARCH-arm64/platform.h"
#include "boot_modules_image_mode.h"

class Sim_platform : public Platform_arm, public Boot_modules_image_mode
{
public:
  // A range of the memory map; the first one replaces the default. False
  // when the map is full.
  bool add_ram(uint64_t base, uint64_t size);
  // The map as given, or the default when none was: base and size.
  unsigned ram_count() const { return _count ? _count : 1; }
  uint64_t ram_base(unsigned i) const { return _count ? _ram[i].base : 0; }
  uint64_t ram_size(unsigned i) const { return _count ? _ram[i].size : DEFAULT_RAM_SIZE; }

  // The machine's nodes (1 unless --nodes gives more), numbered from 0.
  void set_nodes(uint32_t n) { _nodes = n; }
  uint32_t num_nodes() override { return _nodes; }

  void init() override;
  void setup_memory_map() override;
  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }
  void reboot() override;

  static constexpr uint64_t DEFAULT_RAM_SIZE = uint64_t(1) << 30;
  static constexpr unsigned MAX_RAM = 16;

private:
  struct Range
  {
    uint64_t base, size;
  };
  Range _ram[MAX_RAM];
  unsigned _count = 0;
  uint32_t _nodes = 1;
};
