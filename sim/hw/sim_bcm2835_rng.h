// The BCM2835 family's random number generator at peripheral base +
// 0x104000 (QEMU's raspi3b models it, its raspi4b does not): once enabled
// in RNG_CTRL it always has a word ready (RNG_STATUS bits 31-24), and
// RNG_DATA reads the host's random numbers; disabled, it has none.
#pragma once

#include <stdint.h>

#include "sim_machine.h"

namespace Sim {

class Bcm2835_rng : public Device
{
public:
  static constexpr uint64_t PERIPH_OFFSET = 0x104000;
  static constexpr uint64_t CTRL = 0x0, STATUS = 0x4, DATA = 0x8, INT_MASK = 0x10;

  explicit Bcm2835_rng(uint64_t periph_base) : base(periph_base + PERIPH_OFFSET) {}

  bool claims(uint64_t addr) const override { return addr >= base && addr < base + 0x14; }
  uint64_t read(uint64_t addr, unsigned width) override;
  void write(uint64_t addr, unsigned width, uint64_t value) override;

private:
  uint64_t base;
  uint32_t ctrl = 0, status = 0, int_mask = 0;
};

} // namespace Sim
