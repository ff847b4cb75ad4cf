// The simulator's own console: bytes to standard output unchanged, keys
// from standard input. A key wait at the end of standard input hangs.
#pragma once

#include "uart.h"

class Sim_console_uart : public Uart
{
public:
  bool startup(Register_block const *) override { return true; }
  void shutdown() override {}
  bool change_mode(uint32_t, uint32_t) override { return true; }
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  int write(char const *s, uint64_t count, bool blocking = true) const override;
  bool enable_rx_irq(bool) override { return false; }
};
