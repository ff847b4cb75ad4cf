#include "rpi/bcm2835_rng.h"

namespace {
constexpr uint64_t CTRL = 0x0, STATUS = 0x4, DATA = 0x8, INT_MASK = 0x10;
constexpr uint32_t ENABLE = 1, MASK_INT = 1;
// Numbers the generator throws away after enabling, before its first word.
constexpr uint32_t WARM_UP = 0x40000;
// Polls of the status for one word: far longer than the warm-up takes.
constexpr uint32_t MAX_POLLS = 1u << 24;
} // namespace

bool bcm2835_rng_read(Register_block const &regs, uint8_t *out, unsigned n)
{
  if (!(regs.read32(CTRL) & ENABLE))
    {
      regs.write32(INT_MASK, regs.read32(INT_MASK) | MASK_INT);
      regs.write32(STATUS, WARM_UP);
      regs.write32(CTRL, ENABLE);
    }
  for (unsigned i = 0; i < n; i += 4)
    {
      uint32_t polls = 0;
      while (!(regs.read32(STATUS) >> 24))
        if (++polls == MAX_POLLS)
          return false;
      uint32_t const word = regs.read32(DATA);
      for (unsigned b = 0; b < 4 && i + b < n; ++b)
        out[i + b] = uint8_t(word >> (8 * b));
    }
  return true;
}
