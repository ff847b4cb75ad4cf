// The ".console-uart" module: what the kernel's 28-byte UART record leaves
// out about the console UART, which kind it is (PL011, SBSA generic UART,
// 16550, the Pi's mini UART) and how wide its register accesses must be.
// The platform's init describes the UART along with the record; start-up
// adds the module to the record's list when a UART was described. Its
// 16 bytes lie at the start of a 4 KiB block of their own, taken when the
// module information record is built.
#pragma once

#include "internal_module.h"
#include "types.h"

class Console_uart_module : public Internal_module
{
public:
  enum Kind : uint8_t
  {
    None = 0,
    Pl011 = 1,
    Sbsa = 2,
    Ns16550 = 3,
    Mini_uart = 4,
  };

  static constexpr uint32_t MAGIC_VALUE = 0x54524155; // "UART"
  static constexpr uint16_t VERSION_VALUE = 1;
  static constexpr unsigned SIZE = 16;
  static constexpr uint64_t BLOCK = 4096;
  enum : unsigned
  {
    MAGIC = 0,   // u32
    VERSION = 4, // u16
    KIND = 6,    // u8
    WIDTH = 7,   // u8: bytes per register access
    SHIFT = 8,   // u8: register stride 1 << shift
  };

  Console_uart_module() { name = ".console-uart"; }

  // What the platform knows of its console UART; width in bytes.
  void describe(Kind kind, uint8_t width);
  // Puts the module at the head of list when a UART was described: the
  // platform's own modules stay the record's last entries.
  void add_to(Internal_module_list &list);
  // Takes the block (a region of its own), writes the data, gives the range.
  void range(uint64_t entry) const override;

  Kind kind() const { return _kind; }
  uint8_t width() const { return _width; }

private:
  Kind _kind = None;
  uint8_t _width = 0;
};

// The one module of the loader.
extern Console_uart_module console_uart_module;
