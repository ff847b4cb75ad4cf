// The random number generator of the BCM2835 family's peripherals (the
// Pi 3's BCM2837 has it at peripheral base + 0x104000): RNG_CTRL (+0x0,
// bit 0 enables it), RNG_STATUS (+0x4, bits 31-24 the words ready; written,
// the count of numbers it discards while warming up), RNG_DATA (+0x8, one
// 32-bit word a read), RNG_INT_MASK (+0x10, bit 0 masks its interrupt).
// Its registers are numbered by their offset from the generator's base.
#pragma once

#include "register_block.h"
#include "types.h"

// Fills n bytes from the generator, enabling it first (with its warm-up) if
// it is off; false when it gives no word within a bounded wait.
bool bcm2835_rng_read(Register_block const &regs, uint8_t *out, unsigned n);
