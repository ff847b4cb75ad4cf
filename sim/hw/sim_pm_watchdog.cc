/*
 * Keeps two 32-bit registers behind a password check and turns a full-reset request into the end
 * of the run.
 */
#include "sim_pm_watchdog.h"

namespace Sim {

namespace {
constexpr uint32_t PASSWORD = 0x5A000000;
constexpr uint32_t RSTC_WRCFG_MASK = 0x30, RSTC_WRCFG_FULL_RESET = 0x20;
} // namespace

uint64_t Pm_watchdog::read(uint64_t addr, unsigned width)
{
  if (width != 4)
    end_run(Fault, "PM watchdog: non-32-bit read");
  return addr == base + RSTC ? rstc : wdog;
}

void Pm_watchdog::write(uint64_t addr, unsigned width, uint64_t value)
{
  if (width != 4)
    end_run(Fault, "PM watchdog: non-32-bit write");
  uint32_t const v = uint32_t(value);
  if ((v & 0xff000000) != PASSWORD)
    return;
  if (addr == base + WDOG)
    wdog = v & 0xfffff;
  else
    {
      rstc = v & 0xffffff;
      // Checked only on RSTC writes, so WDOG must have been set to a non-zero count beforehand.
      if ((rstc & RSTC_WRCFG_MASK) == RSTC_WRCFG_FULL_RESET && wdog)
        end_run(Reboot);
    }
}

} // namespace Sim
