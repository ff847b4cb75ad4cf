/*
 * Models the generator's registers as plain stored values, except that DATA draws a fresh word
 * from the host at each read while bit 0 of CTRL is set.
 */
#include "sim_bcm2835_rng.h"

#include <sys/random.h>

namespace Sim {

uint64_t Bcm2835_rng::read(uint64_t addr, unsigned width)
{
  if (width != 4)
    end_run(Fault, "RNG: non-32-bit read");
  switch (addr - base)
    {
    case CTRL:
      return ctrl;
    case STATUS:
      // The low 20 bits read back as written; the word count is made up from the enable bit, so
      // enabled with status 0 reads 0x1000000.
      return (status & 0xfffff) | ((ctrl & 1) ? 1u << 24 : 0);
    case DATA:
      {
        uint32_t word = 0;
        if ((ctrl & 1) && getrandom(&word, sizeof word, 0) != sizeof word)
          end_run(Fault, "RNG: the host gives no random numbers");
        return word;
      }
    case INT_MASK:
      return int_mask;
    default:
      return 0;
    }
}

void Bcm2835_rng::write(uint64_t addr, unsigned width, uint64_t value)
{
  if (width != 4)
    end_run(Fault, "RNG: non-32-bit write");
  switch (addr - base)
    {
    case CTRL:
      ctrl = uint32_t(value);
      break;
    case STATUS:
      status = uint32_t(value);
      break;
    case INT_MASK:
      int_mask = uint32_t(value);
      break;
    default:
      break;
    }
}

} // namespace Sim
