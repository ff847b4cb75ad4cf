#include "uefi/serial_console.h"

#include <stdlib.h>
#include <string.h>

#include "bytes.h"
#include "dt.h"
#include "phys.h"
#include "platform/kernel_uart_record.h"

namespace {

// SPCR fields (offsets from the table's start).
constexpr unsigned SPCR_REVISION = 8;
constexpr unsigned SPCR_INTERFACE = 36;
constexpr unsigned SPCR_BASE = 40; // generic address structure
constexpr unsigned SPCR_INTERRUPT_TYPE = 52;
constexpr unsigned SPCR_IRQ = 53;
constexpr unsigned SPCR_GSIV = 54;
constexpr unsigned SPCR_BAUD = 58;
constexpr unsigned SPCR_CLOCK = 76;    // UART clock frequency, from revision 3 on
constexpr unsigned SPCR_MIN_SIZE = 80; // revisions 2 and 3; revision 4 adds a namespace string
constexpr uint8_t INTERRUPT_GIC = 0x8;

// Firmware gives a 16550's input clock; the kernel's record, like the
// loader's own driver, takes the divisor base: that clock over the UART's
// 16-times oversampling.
uint32_t divisor_base(uint32_t clock) { return clock / 16; }

// The register spacing of a 16550 from its access width: 1 (byte) to 4
// (quad word) in the generic address structure, or its bit width.
uint8_t shift_of(uint8_t access_size, uint8_t bit_width)
{
  if (access_size >= 1 && access_size <= 4)
    return uint8_t(access_size - 1);
  switch (bit_width)
    {
    case 16:
      return 1;
    case 32:
      return 2;
    case 64:
      return 3;
    default:
      return 0;
    }
}

} // namespace

bool Serial_console::from_spcr(uint64_t spcr, uint32_t len)
{
  if (len < SPCR_MIN_SIZE)
    return false;
  uint8_t const *t = phys_ptr<uint8_t const>(spcr, len);
  switch (t[SPCR_INTERFACE])
    {
    case 0x00: // 16550
    case 0x01: // 16450
    case 0x12: // 16550 described by its address structure
      kind = Ns16550;
      break;
    case 0x03: // PL011
      kind = Pl011;
      break;
    case 0x0D: // SBSA generic UART, a PL011 subset
    case 0x0E:
      kind = Pl011;
      sbsa = true;
      break;
    default:
      return false;
    }
  // Only memory-mapped registers (address space 0) are reachable here.
  base = get_le64(t + SPCR_BASE + 4);
  if (t[SPCR_BASE] != 0 || !base)
    {
      kind = None;
      return false;
    }
  // The access width: the address structure's access size (1 byte to 8),
  // else its register width; a PL011 is read 32 bits at a time.
  access_width = uint8_t(1u << shift_of(t[SPCR_BASE + 3], t[SPCR_BASE + 1]));
  if (kind == Pl011)
    access_width = 4;
  if (kind == Ns16550)
    {
      reg_shift = shift_of(t[SPCR_BASE + 3], t[SPCR_BASE + 1]);
      if (t[SPCR_REVISION] >= 3 && len >= SPCR_CLOCK + 4)
        base_rate = divisor_base(get_le32(t + SPCR_CLOCK));
    }
  irq = (t[SPCR_INTERRUPT_TYPE] & INTERRUPT_GIC) ? uint16_t(get_le32(t + SPCR_GSIV)) : t[SPCR_IRQ];
  static uint32_t const rates[8] = { 0, 0, 0, 9600, 19200, 0, 57600, 115200 };
  baud = t[SPCR_BAUD] < 8 ? rates[t[SPCR_BAUD]] : 0;
  return true;
}

bool Serial_console::from_dt(Dt const &dt)
{
  Dt::Node const chosen = dt.node_by_path("/chosen");
  if (!chosen.is_valid())
    return false;
  char const *path = chosen.get_prop_str("stdout-path");
  if (!path)
    path = chosen.get_prop_str("linux,stdout-path");
  if (!path)
    return false;

  // "serial0:115200n8": a path or an alias, then the line settings.
  char name[256];
  size_t const n = strcspn(path, ":");
  if (n == 0 || n >= sizeof name)
    return false;
  memcpy(name, path, n);
  name[n] = 0;
  Dt::Node const uart = dt.node_by_path(name);
  if (!uart.is_valid() || !uart.is_enabled())
    return false;

  sbsa = uart.has_prop_string("compatible", "arm,sbsa-uart");
  if (uart.has_prop_string("compatible", "arm,pl011") || sbsa)
    kind = Pl011;
  else if (uart.has_prop_string("compatible", "ns16550a")
           || uart.has_prop_string("compatible", "ns16550")
           || uart.has_prop_string("compatible", "snps,dw-apb-uart"))
    kind = Ns16550;
  else
    return false;

  Dt::Node const parent = uart.parent();
  Dt::Array_prop<2> reg;
  uint64_t addr, size;
  if (!uart.get_reg(parent, reg) || reg.elements() == 0
      || !dt.translate_reg(parent, reg, 0, &addr, &size) || !addr)
    {
      kind = None;
      return false;
    }
  base = addr;

  uint32_t cells = 0;
  access_width = kind == Pl011 ? 4 : 1;
  if (kind == Ns16550)
    {
      if (void const *p = uart.get_prop("reg-io-width", &cells); p && cells == 1)
        access_width = uint8_t(Dt::read_cells(p, 1));
      if (void const *p = uart.get_prop("reg-shift", &cells); p && cells == 1)
        reg_shift = uint8_t(Dt::read_cells(p, 1));
      if (void const *p = uart.get_prop("clock-frequency", &cells); p && cells == 1)
        base_rate = divisor_base(uint32_t(Dt::read_cells(p, 1)));
    }
  // A GIC interrupt: type (0 shared, 1 private), number, flags.
  if (void const *p = uart.get_prop("interrupts", &cells); p && cells == 3)
    {
      uint64_t const type = Dt::read_cells(p, 1);
      uint64_t const number = Dt::read_cells(static_cast<uint8_t const *>(p) + 4, 1);
      irq = uint16_t(number + (type == 1 ? 16 : 32));
    }
  if (path[n] == ':')
    baud = uint32_t(strtoul(path + n + 1, nullptr, 10));
  return true;
}

void Serial_console::fill_record(uint8_t *record) const
{
  put_le32(record + Kernel_uart::BASE_RATE, base_rate);
  put_le32(record + Kernel_uart::BAUD, baud);
  put_le16(record + Kernel_uart::IRQ, irq);
  record[Kernel_uart::REG_SHIFT] = reg_shift;
  record[Kernel_uart::ACCESS_TYPE] = Kernel_uart::ACCESS_MMIO;
  put_le64(record + Kernel_uart::REG_BASE, base);
}

char const *Serial_console::kind_name() const
{
  return kind == Pl011 ? "PL011" : kind == Ns16550 ? "16550" : "none";
}

Console_uart_module::Kind Serial_console::module_kind() const
{
  switch (kind)
    {
    case Pl011:
      return sbsa ? Console_uart_module::Sbsa : Console_uart_module::Pl011;
    case Ns16550:
      return Console_uart_module::Ns16550;
    default:
      return Console_uart_module::None;
    }
}
