/*
 * Decodes each access by its offset from the base over four, answers status reads from the shared
 * receiver and passes data writes straight to the serial line. Reads of the two status registers
 * poll the receiver, while every other aligned access resets its count of empty polls, which
 * decides when input is fetched. The divisor is stored for reading back and does not affect the
 * transfer.
 */
#include "sim_mini_uart.h"

#include <stdio.h>

namespace Sim {

namespace {
// Register numbers: byte offset from the data register over 4.
enum : uint64_t
{
  IO = 0,  // receive and transmit; the baud register's low byte under DLAB
  IER = 1, // the baud register's high byte under DLAB
  IIR = 2, // write: FIFO control
  LCR = 3,
  MCR = 4,
  LSR = 5,
  MSR = 6,
  SCRATCH = 7,
  CNTL = 8,
  STAT = 9,
  BAUD = 10,
};

constexpr uint32_t LCR_DLAB = 0x80;
constexpr uint32_t LSR_DATA_READY = 0x01;
constexpr uint32_t LSR_TX_EMPTY = 0x20;
constexpr uint32_t LSR_TX_IDLE = 0x40;
constexpr uint32_t STAT_SYMBOL = 1 << 0;
constexpr uint32_t STAT_SPACE = 1 << 1;
constexpr uint32_t STAT_RX_IDLE = 1 << 2;
constexpr uint32_t STAT_TX_IDLE = 1 << 3;
constexpr uint32_t STAT_TX_EMPTY = 1 << 8;
constexpr uint32_t STAT_TX_DONE = 1 << 9;
} // namespace

// The receiver needs this->line, since the plain name is the parameter, which may be null. This
// relies on line being declared before rx.
Mini_uart::Mini_uart(uint64_t base, Serial_line *line)
    : base(base), line(line ? line : &stdio), rx(this->line)
{}

void Mini_uart::bad_access(char const *what, uint64_t addr)
{
  static char why[96];
  snprintf(why, sizeof why, "mini UART at %#llx: %s of offset %#llx", (unsigned long long)base,
           what, (unsigned long long)(addr - base));
  end_run(Fault, why);
}

uint64_t Mini_uart::read(uint64_t addr, unsigned)
{
  uint64_t off = addr - base;
  if (off & 3)
    bad_access("unaligned read", addr);
  uint64_t reg = off / 4;
  // LSR and STAT are answered before other_access(), otherwise a polling loop would reset its own
  // count and never get to fetch input.
  if (reg == LSR)
    return LSR_TX_EMPTY | LSR_TX_IDLE | (rx.ready() ? LSR_DATA_READY : 0);
  if (reg == STAT)
    {
      uint32_t s = STAT_SPACE | STAT_TX_IDLE | STAT_TX_EMPTY | STAT_TX_DONE;
      return rx.ready() ? (s | STAT_SYMBOL | (1u << 16)) : (s | STAT_RX_IDLE);
    }
  rx.other_access();
  switch (reg)
    {
    case IO:
      return (lcr_ & LCR_DLAB) ? (baud_ & 0xff) : rx.take();
    case IER:
      return (lcr_ & LCR_DLAB) ? (baud_ >> 8) : ier_;
    case IIR:
      return 0xc1; // FIFOs on, no interrupt pending
    case LCR:
      return lcr_;
    case MCR:
      return mcr_;
    case MSR:
      return 0x20; // clear to send
    case SCRATCH:
      return scratch;
    case CNTL:
      return cntl;
    case BAUD:
      return baud_;
    }
  bad_access("read", addr);
}

void Mini_uart::write(uint64_t addr, unsigned, uint64_t value)
{
  uint64_t off = addr - base;
  if (off & 3)
    bad_access("unaligned write", addr);
  rx.other_access();
  uint32_t v = uint32_t(value) & 0xff;
  switch (off / 4)
    {
    // With DLAB set, 0x0e written here and 0x01 to IER give 0x010e, the divisor 270.
    case IO:
      if (lcr_ & LCR_DLAB)
        baud_ = (baud_ & 0xff00) | v;
      else
        line->transmit(uint8_t(v));
      return;
    case IER:
      if (lcr_ & LCR_DLAB)
        baud_ = (baud_ & 0xff) | (v << 8);
      else
        ier_ = v;
      return;
    case IIR:
      // Drops only the byte already held; input still in the line stays there.
      if (v & 0x02) // clear the receive FIFO
        rx.flush();
      return;
    case LCR:
      lcr_ = v;
      return;
    case MCR:
      mcr_ = v;
      return;
    case SCRATCH:
      scratch = v;
      return;
    case CNTL:
      cntl = v;
      return;
    case BAUD:
      // Taken from value, because v is already cut to 8 bits.
      baud_ = uint32_t(value) & 0xffff;
      return;
    case LSR:
    case MSR:
    case STAT:
      return; // read-only
    }
  bad_access("write", addr);
}

} // namespace Sim
