// The power-management block's watchdog of the Pi 3 and 4, over the
// registers of the SoC's peripheral window (numbered by their offset from
// its base): its expiry resets the board. Every write carries the block's
// password.
#pragma once

#include "register_block.h"
#include "types.h"

class Pm_watchdog
{
public:
  enum : uint64_t
  {
    PM_RSTC = 0x10001C,
    PM_WDOG = 0x100024,
  };

  explicit Pm_watchdog(Register_block const &periph) : _regs(periph) {}

  // Starts the watchdog with its shortest timeout and a full reset as what
  // its expiry does.
  void reset_soon() const;

private:
  Register_block const &_regs;
};
