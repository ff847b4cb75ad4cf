/*
 * Maps byte offsets within one page to stored settings, sends data writes to the serial line at
 * once and takes received bytes from the shared receiver. The baud and line settings can be read
 * back but do not change the transfer.
 */
#include "sim_pl011.h"

#include <stdio.h>

namespace Sim {

namespace {
enum : uint64_t
{
  DR = 0x00,
  RSR_ECR = 0x04,
  FR = 0x18,
  ILPR = 0x20,
  IBRD = 0x24,
  FBRD = 0x28,
  LCR_H = 0x2c,
  CR = 0x30,
  IFLS = 0x34,
  IMSC = 0x38,
  RIS = 0x3c,
  MIS = 0x40,
  ICR = 0x44,
  DMACR = 0x48,
  ID = 0xfe0, // peripheral and PrimeCell identification, to 0xffc
};

constexpr uint32_t FR_RXFE = 1 << 4;
constexpr uint32_t FR_TXFE = 1 << 7;

uint8_t const id_bytes[8] = { 0x11, 0x10, 0x34, 0x00, 0x0d, 0xf0, 0x05, 0xb1 };
} // namespace

Pl011::Pl011(uint64_t base, Serial_line *line)
    : base(base), line(line ? line : &stdio), rx(this->line)
{}

void Pl011::bad_access(char const *what, uint64_t addr)
{
  static char why[96];
  snprintf(why, sizeof why, "PL011 at %#llx: %s of offset %#llx", (unsigned long long)base, what,
           (unsigned long long)(addr - base));
  end_run(Fault, why);
}

uint64_t Pl011::read(uint64_t addr, unsigned)
{
  uint64_t off = addr - base;
  if (off & 3)
    bad_access("unaligned read", addr);
  // The flag register is the status poll that the receiver counts, so it must be answered before
  // other_access() clears that count.
  if (off == FR)
    // Transmit FIFO empty and idle; receive FIFO empty until a byte is in.
    return FR_TXFE | (rx.ready() ? 0 : FR_RXFE);
  rx.other_access();
  switch (off)
    {
    case DR:
      return rx.take();
    case RSR_ECR:
      return 0;
    case ILPR:
      return ilpr;
    case IBRD:
      return ibrd_;
    case FBRD:
      return fbrd_;
    case LCR_H:
      return lcr_h_;
    case CR:
      return cr_;
    case IFLS:
      return ifls;
    case IMSC:
      return imsc_;
    case RIS:
    case MIS:
      return 0;
    case DMACR:
      return dmacr;
    }
  // One identification byte per 32-bit register: offset 0xfe4 gives index 1 and 0xffc index 7, the
  // last in the table.
  if (off >= ID && off < 0x1000)
    return id_bytes[(off - ID) / 4];
  bad_access("read", addr);
}

void Pl011::write(uint64_t addr, unsigned, uint64_t value)
{
  uint64_t off = addr - base;
  if (off & 3)
    bad_access("unaligned write", addr);
  rx.other_access();
  uint32_t v = uint32_t(value);
  switch (off)
    {
    case DR:
      line->transmit(uint8_t(v));
      return;
    case RSR_ECR:
      return;
    case ILPR:
      ilpr = v & 0xff;
      return;
    case IBRD:
      ibrd_ = v & 0xffff;
      return;
    case FBRD:
      fbrd_ = v & 0x3f;
      return;
    case LCR_H:
      lcr_h_ = v & 0xff;
      return;
    case CR:
      cr_ = v & 0xffff;
      return;
    case IFLS:
      ifls = v & 0x3f;
      return;
    case IMSC:
      imsc_ = v & 0x7ff;
      return;
    // Accepted without effect, since RIS and MIS read as zero here and there is nothing to clear.
    case ICR:
      return;
    case DMACR:
      dmacr = v & 0x7;
      return;
    }
  // Writes to the flag, RIS, MIS and identification registers end here too, whereas the mini UART
  // model ignores writes to its read-only status registers.
  bad_access("write", addr);
}

} // namespace Sim
