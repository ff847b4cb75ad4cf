/*
 * Sets the watchdog's timeout first, then selects a full reset as its expiry action.
 */
#include "rpi/pm_watchdog.h"

namespace {
constexpr uint32_t PM_PASSWORD = 0x5A000000;
constexpr uint32_t PM_WDOG_SHORTEST = 8;
constexpr uint32_t PM_RSTC_WRCFG_MASK = 0x30;
constexpr uint32_t PM_RSTC_WRCFG_FULL_RESET = 0x20;
} // namespace

void Pm_watchdog::reset_soon() const
{
  _regs.write32(PM_WDOG, PM_PASSWORD | PM_WDOG_SHORTEST);
  uint32_t const rstc = _regs.read32(PM_RSTC);
  // Apart from the password, only the WRCFG field changes.
  _regs.write32(PM_RSTC, (rstc & ~PM_RSTC_WRCFG_MASK) | PM_PASSWORD | PM_RSTC_WRCFG_FULL_RESET);
}
