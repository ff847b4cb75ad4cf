#include "rpi/bcm2835_rng.h"

#include "ARCH-arm64/arch.h"

namespace {
constexpr uint64_t CTRL = 0x0, STATUS = 0x4, DATA = 0x8, INT_MASK = 0x10;
constexpr uint32_t ENABLE = 1, MASK_INT = 1;
// Numbers the generator throws away after enabling, before its first word.
constexpr uint32_t WARM_UP = 0x40000;
// Polls of the status for one word: far longer than the warm-up takes.
constexpr uint32_t MAX_POLLS = 1u << 24;
} // namespace

bool bcm2835_rng_read(uint64_t base, uint8_t *out, unsigned n)
{
  if (!(Arch::mmio_read32(base + CTRL) & ENABLE))
    {
      Arch::mmio_write32(base + INT_MASK, Arch::mmio_read32(base + INT_MASK) | MASK_INT);
      Arch::mmio_write32(base + STATUS, WARM_UP);
      Arch::mmio_write32(base + CTRL, ENABLE);
    }
  for (unsigned i = 0; i < n; i += 4)
    {
      uint32_t polls = 0;
      while (!(Arch::mmio_read32(base + STATUS) >> 24))
        if (++polls == MAX_POLLS)
          return false;
      uint32_t const word = Arch::mmio_read32(base + DATA);
      for (unsigned b = 0; b < 4 && i + b < n; ++b)
        out[i + b] = uint8_t(word >> (8 * b));
    }
  return true;
}
