// The Raspberry Pi's mini UART (the auxiliary UART1) at register level: a
// 16550-like register set on 32-bit spacing, base being the address of its
// data register (periph base + 0x215040), the line status 0x14 above it,
// and the mini UART's own control, status and baud registers at +0x20 to
// +0x28. The transmitter is never full or busy; received bytes come from
// the serial line as described for Serial_receiver. Accesses to anything
// else in its 0x40 bytes end the run as a fault.
#pragma once

#include <stdint.h>

#include "sim_machine.h"
#include "sim_serial_line.h"

namespace Sim {

class Mini_uart : public Device
{
public:
  static constexpr uint64_t PERIPH_OFFSET = 0x215040;

  explicit Mini_uart(uint64_t base, Serial_line *line = nullptr);

  bool claims(uint64_t addr) const override { return addr - base < 0x40; }
  uint64_t read(uint64_t addr, unsigned width) override;
  void write(uint64_t addr, unsigned width, uint64_t value) override;

  // The programmed settings, for tests.
  uint32_t baud() const { return baud_; }
  uint32_t lcr() const { return lcr_; }
  uint32_t ier() const { return ier_; }
  uint32_t mcr() const { return mcr_; }

private:
  [[noreturn]] void bad_access(char const *what, uint64_t addr);

  uint64_t base;
  Fd_serial_line stdio;
  Serial_line *line;
  Serial_receiver rx;
  // As the firmware leaves the console: 8 data bits at 115,200 baud from
  // a 250 MHz clock, receiver and transmitter on.
  uint32_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, scratch = 0, cntl = 0x03, baud_ = 270;
};

} // namespace Sim
