// An Arm PL011 UART at register level, on a 4 KiB page at a given base.
// The transmitter is never full or busy; received bytes come from the
// serial line as described for Serial_receiver. Accesses outside the
// registers end the run as a fault.
#pragma once

#include <stdint.h>

#include "sim_machine.h"
#include "sim_serial_line.h"

namespace Sim {

class Pl011 : public Device
{
public:
  explicit Pl011(uint64_t base, Serial_line *line = nullptr);

  bool claims(uint64_t addr) const override { return addr - base < 0x1000; }
  uint64_t read(uint64_t addr, unsigned width) override;
  void write(uint64_t addr, unsigned width, uint64_t value) override;

  // The programmed line settings, for tests.
  uint32_t ibrd() const { return ibrd_; }
  uint32_t fbrd() const { return fbrd_; }
  uint32_t lcr_h() const { return lcr_h_; }
  uint32_t cr() const { return cr_; }
  uint32_t imsc() const { return imsc_; }

private:
  [[noreturn]] void bad_access(char const *what, uint64_t addr);

  uint64_t base;
  Fd_serial_line stdio;
  Serial_line *line;
  Serial_receiver rx;
  // As the firmware leaves the console: enabled, 8 data bits, FIFO on.
  uint32_t ilpr = 0, ibrd_ = 26, fbrd_ = 3, lcr_h_ = 0x70, cr_ = 0x301, ifls = 0x12, imsc_ = 0,
           dmacr = 0;
};

} // namespace Sim
