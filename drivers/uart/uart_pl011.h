// The Arm PL011 UART, polled. Registers are named by their byte offsets and
// accessed 32 bits wide, so the register block has shift 0.
#pragma once

#include <stdint.h>

#include "uart.h"

class Uart_pl011 : public Uart
{
public:
  // Status reads before a wait gives up and carries on regardless.
  static constexpr unsigned WAIT_READS = 3000001;

  // base_clock: the reference clock in Hz; 0 leaves the firmware's baud
  // divisor alone for good. wait_reads bounds every wait on the transmitter;
  // only tests pass less than WAIT_READS, to run a wait out quickly.
  explicit Uart_pl011(uint32_t base_clock, unsigned wait_reads = WAIT_READS)
      : base_clock(base_clock), wait_reads(wait_reads)
  {}

  bool startup(Register_block const *block) override;
  void shutdown() override;
  // mode is not used: the line is always 8 data bits.
  bool change_mode(uint32_t mode, uint32_t baud) override;
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  int write(char const *s, uint64_t count, bool blocking = true) const override;
  bool enable_rx_irq(bool enable) override;

  void wait_tx_done() const;
  bool tx_ready() const;
  void set_divisor(uint32_t baud) const;
  unsigned wait_bound() const { return wait_reads; }

  enum : uint64_t
  {
    DR = 0x00,
    RSR_ECR = 0x04,
    FR = 0x18,
    IBRD = 0x24,
    FBRD = 0x28,
    LCR_H = 0x2c,
    CR = 0x30,
    IMSC = 0x38,
    ICR = 0x44,
  };

  enum : uint32_t
  {
    FR_BUSY = 1 << 3,
    FR_RXFE = 1 << 4,
    FR_TXFF = 1 << 5,
    IMSC_RX = 0x50, // receive and receive-timeout interrupts
    CR_UARTEN = 1 << 0,
    CR_TXE = 1 << 8,
    CR_RXE = 1 << 9,
    LCR_H_FEN = 1 << 4,      // FIFOs on
    LCR_H_WLEN_8 = 3 << 5,   // 8 data bits
    ICR_ALL = 0xffff,        // every interrupt
    ICR_ALL_BUT_RX = 0xffaf, // every interrupt but receive and receive-timeout
    RSR_ECR_CLEAR = 0xff,    // clears the receive error flags
    FBRD_MASK = 0x3f,        // 6 fractional bits of the divisor
  };

private:
  uint32_t base_clock;
  unsigned wait_reads;
};
