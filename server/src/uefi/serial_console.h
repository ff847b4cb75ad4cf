// The console UART that firmware describes for the operating system: the
// ACPI serial port console redirection table (SPCR), or the device tree's
// /chosen stdout-path. The kernel takes it over through its UART record.
#pragma once

#include "console_uart_module.h"
#include "types.h"

class Dt;

struct Serial_console
{
  enum Kind : uint8_t
  {
    None,
    Pl011,
    Ns16550,
  };

  Kind kind = None;
  uint64_t base = 0;
  uint32_t base_rate = 0; // divisor base; 0: not known, the firmware's divisor stays
  uint32_t baud = 0;      // 0: as the firmware set the line
  uint16_t irq = 0;
  uint8_t reg_shift = 0;
  uint8_t access_width = 0; // bytes per register access
  bool sbsa = false;        // an SBSA generic UART: a PL011 subset

  // From the SPCR table at spcr (of length len); false if it describes no
  // memory-mapped UART of a kind the kernel knows.
  bool from_spcr(uint64_t spcr, uint32_t len);
  // From the tree's /chosen stdout-path; false likewise.
  bool from_dt(Dt const &dt);
  // The 28-byte kernel UART record for it.
  void fill_record(uint8_t *record) const;

  char const *kind_name() const;
  // The kind the kernel's ".console-uart" module names.
  Console_uart_module::Kind module_kind() const;
};
