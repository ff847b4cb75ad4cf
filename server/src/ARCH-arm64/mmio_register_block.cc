/*
 * Each method turns a register number into an address with address_of and makes one access through
 * Arch; narrow reads come back zero-extended to 32 bits.
 */
#include "ARCH-arm64/mmio_register_block.h"

#include "ARCH-arm64/arch.h"

uint32_t Mmio_register_block::read8(uint64_t reg) const
{
  return Arch::mmio_read8(address_of(reg));
}

uint32_t Mmio_register_block::read16(uint64_t reg) const
{
  return Arch::mmio_read16(address_of(reg));
}

uint32_t Mmio_register_block::read32(uint64_t reg) const
{
  return Arch::mmio_read32(address_of(reg));
}

void Mmio_register_block::write8(uint64_t reg, uint32_t value) const
{
  // Only the low 8 bits reach the device: 0x1ff writes 0xff.
  Arch::mmio_write8(address_of(reg), uint8_t(value));
}

void Mmio_register_block::write16(uint64_t reg, uint32_t value) const
{
  Arch::mmio_write16(address_of(reg), uint16_t(value));
}

void Mmio_register_block::write32(uint64_t reg, uint32_t value) const
{
  Arch::mmio_write32(address_of(reg), value);
}
