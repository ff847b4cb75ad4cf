// Device registers in memory-mapped I/O, the arch layer's Register_block for
// the drivers: register `reg` lives at base + (reg << shift). Every operation
// is exactly one access of its width, in program order and without barriers
// (the device mapping orders them).
#pragma once

#include <stdint.h>

#include "register_block.h"

class Mmio_register_block : public Register_block
{
public:
  Mmio_register_block(uint64_t base, uint8_t shift) : base(base), shift(shift) {}

  uint32_t read8(uint64_t reg) const override;
  uint32_t read16(uint64_t reg) const override;
  uint32_t read32(uint64_t reg) const override;
  void write8(uint64_t reg, uint32_t value) const override;
  void write16(uint64_t reg, uint32_t value) const override;
  void write32(uint64_t reg, uint32_t value) const override;
  uint64_t address_of(uint64_t reg) const override { return base + (reg << shift); }

private:
  uint64_t base;
  uint8_t shift;
};
