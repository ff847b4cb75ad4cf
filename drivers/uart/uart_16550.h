// 16550-compatible UARTs, polled (the Raspberry Pi mini UART among them).
// Registers are indices 0 to 7, accessed 8 bits wide; the register block's
// shift gives their spacing (0 for bytes, 2 for 32-bit words).
#pragma once

#include <stdint.h>

#include "uart.h"

class Uart_16550 : public Uart
{
public:
  // Status reads before a wait gives up and carries on regardless: per byte
  // sent, and for the drains of the transmitter and the receiver.
  static constexpr unsigned TX_WAIT_READS = 3000001;
  static constexpr unsigned DRAIN_READS = 5000001;

  // base_rate: the divisor base (input clock over the oversampling factor),
  // 0 to never program the divisor. The three bytes are used by startup.
  // The last two bound the waits; only tests pass less than the constants,
  // to run a wait out quickly.
  Uart_16550(uint64_t base_rate, uint8_t mcr_bits, uint8_t ier_value, uint8_t fcr_bits,
             unsigned tx_wait_reads = TX_WAIT_READS, unsigned drain_reads = DRAIN_READS)
      : base_rate(base_rate), mcr_bits(mcr_bits), ier_value(ier_value), fcr_bits(fcr_bits),
        tx_wait_reads(tx_wait_reads), drain_reads(drain_reads)
  {}

  bool startup(Register_block const *block) override;
  void shutdown() override;
  // mode: the line control value (3: 8N1); KEEP_SETTING for either argument
  // leaves that setting as it is.
  bool change_mode(uint32_t mode, uint32_t baud) override;
  int get_char(bool blocking = true) const override;
  int char_avail() const override;
  int write(char const *s, uint64_t count, bool blocking = true) const override;
  // Returns whether the receive interrupt was enabled before.
  bool enable_rx_irq(bool enable) override;

  void wait_tx_done() const;
  bool tx_ready() const;
  unsigned tx_wait_bound() const { return tx_wait_reads; }
  unsigned drain_bound() const { return drain_reads; }

  enum : uint64_t
  {
    RBR = 0, // read
    THR = 0, // write
    DLL = 0, // while LCR_DLAB
    IER = 1,
    DLM = 1, // while LCR_DLAB
    IIR = 2, // read
    FCR = 2, // write
    LCR = 3,
    MCR = 4,
    LSR = 5,
    MSR = 6,
  };

  enum : uint32_t
  {
    LCR_DLAB = 0x80,
    LSR_DR = 0x01,
    LSR_THRE = 0x20,
    LSR_TEMT = 0x40,
    LCR_8N1 = 0x03,  // 8 data bits, no parity, one stop bit
    LCR_MODE = 0x7f, // what change_mode's mode sets: all but LCR_DLAB
    MCR_DTR = 0x01,
    MCR_RTS = 0x02,
    MCR_OUT1 = 0x04,
    FCR_FIFO_ON = 0x01,
    IER_RX = 0x01,       // the receive interrupt
    IER_KEEP = 0xf0,     // the bits above the four interrupt enables
    DIVISOR_BYTE = 0xff, // DLL and DLM take one byte each
  };

private:
  uint64_t base_rate;
  uint8_t mcr_bits;
  uint8_t ier_value;
  uint8_t fcr_bits;
  unsigned tx_wait_reads;
  unsigned drain_reads;
};
