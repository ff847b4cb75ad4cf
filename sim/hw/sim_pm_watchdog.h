// The power-management block's watchdog and reset control: PM_WDOG (+0x24)
// and PM_RSTC (+0x1C) of the block at periph base + 0x100000. Writes carry
// the password 0x5A in their top byte, or are ignored. A full-reset request
// in PM_RSTC with the watchdog armed ends the run as a reboot.
#pragma once

#include <stdint.h>

#include "sim_machine.h"

namespace Sim {

class Pm_watchdog : public Device
{
public:
  static constexpr uint64_t PERIPH_OFFSET = 0x100000;
  static constexpr uint64_t RSTC = 0x1C, WDOG = 0x24;

  explicit Pm_watchdog(uint64_t periph_base) : base(periph_base + PERIPH_OFFSET) {}

  bool claims(uint64_t addr) const override { return addr == base + RSTC || addr == base + WDOG; }
  uint64_t read(uint64_t addr, unsigned width) override;
  void write(uint64_t addr, unsigned width, uint64_t value) override;

  uint32_t rstc = 0x00000102, wdog = 0;

private:
  uint64_t base;
};

} // namespace Sim
