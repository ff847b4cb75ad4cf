// The firmware's text console behind the Uart interface: keys from the
// Simple Text Input protocol, bytes to the Simple Text Output protocol of
// the system table that the UEFI library saved. Usable from construction
// on, and only while the firmware's boot services are there. It drives no
// hardware and has no register block.
#pragma once

#include <stdint.h>

#include "uart.h"

class Uart_efi_console : public Uart
{
public:
  bool startup(Register_block const *) override { return true; }
  void shutdown() override {}
  bool change_mode(uint32_t, uint32_t) override { return true; }
  // A UCS-2 character (0 to 0xffff), or -1.
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  // One firmware call per byte; bytes 0x80 to 0xff become U+0080 to U+00FF.
  // Terminal control sequences (ESC "[", parameters, a final byte from "@"
  // to "~") are dropped, also when they come a byte per call: the text
  // output protocol knows none, and firmware such as edk2 shows the ESC as
  // "?" and the rest as text. The count of all bytes is returned.
  int write(char const *s, uint64_t count, bool blocking = true) const override;
  bool enable_rx_irq(bool) override { return false; }

private:
  // A key read from the firmware but not yet taken by get_char; 0: none.
  mutable uint16_t pending_key = 0;
  // Where write is in a control sequence: none, after ESC, inside "[...".
  mutable uint8_t escape = 0;
};
