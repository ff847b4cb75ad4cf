// A device's registers, named by number; the block turns a number into an
// access. Drivers never compute register addresses themselves.
#pragma once

#include <stdint.h>

class Register_block
{
public:
  virtual uint32_t read8(uint64_t reg) const = 0;
  virtual uint32_t read16(uint64_t reg) const = 0;
  virtual uint32_t read32(uint64_t reg) const = 0;
  virtual void write8(uint64_t reg, uint32_t value) const = 0;
  virtual void write16(uint64_t reg, uint32_t value) const = 0;
  virtual void write32(uint64_t reg, uint32_t value) const = 0;
  virtual uint64_t address_of(uint64_t reg) const = 0;
  virtual void spare_hook() {}
  virtual ~Register_block() {}
};
