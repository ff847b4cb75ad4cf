// The console device interface: polled, reports no errors, and bounds every
// wait on the hardware except a blocking read.
#pragma once

#include <stdint.h>

class Register_block;

class Uart
{
public:
  // Passed as mode or baud to change_mode: leave that setting as it is.
  static constexpr uint32_t KEEP_SETTING = 0x1000000;

  virtual bool startup(Register_block const *block) = 0;
  virtual ~Uart() {}
  virtual void shutdown() = 0;
  virtual bool change_mode(uint32_t mode, uint32_t baud) = 0;
  // The received character, or -1 when blocking is false and none waits.
  virtual int get_char(bool blocking = true) const = 0;
  virtual int char_avail() const = 0;
  virtual int write(char const *s, uint64_t count, bool blocking = true) const = 0;
  virtual void spare_hook() {}
  virtual bool enable_rx_irq(bool enable) = 0;

protected:
  Register_block const *_regs = nullptr;
};
