/*
 * Drives the UART by polling its flag register, through the register block that startup must store
 * first. Waits on the transmitter end after wait_reads reads, but a blocking get_char spins until
 * a byte arrives. startup leaves the FIFOs off, change_mode turns them on.
 */
#include "uart_pl011.h"

#include "register_block.h"

bool Uart_pl011::startup(Register_block const *block)
{
  _regs = block;
  _regs->write32(CR, CR_UARTEN | CR_TXE | CR_RXE);
  if (base_clock)
    set_divisor(115200);
  _regs->write32(LCR_H, LCR_H_WLEN_8); // FIFO off
  _regs->write32(IMSC, 0);
  wait_tx_done();
  return true;
}

void Uart_pl011::set_divisor(uint32_t baud) const
{
  // 64 * clock / (16 * baud): the divisor in 1/64 steps, fractional part
  // first.
  uint32_t d = (base_clock * 4) / baud;
  // At 24 MHz and 115200 baud d is 833: IBRD 13, FBRD 1. The PL011 takes both over only with a
  // later LCR_H write, so callers write LCR_H afterwards.
  _regs->write32(FBRD, d & FBRD_MASK);
  _regs->write32(IBRD, d >> 6);
}

void Uart_pl011::shutdown()
{
  _regs->write32(IMSC, 0);
  _regs->write32(ICR, ICR_ALL);
  _regs->write32(CR, 0);
}

bool Uart_pl011::change_mode(uint32_t, uint32_t baud)
{
  uint32_t saved = _regs->read32(CR);
  _regs->write32(CR, 0);
  if (base_clock)
    set_divisor(baud);
  _regs->write32(LCR_H, LCR_H_WLEN_8 | LCR_H_FEN);
  _regs->write32(CR, saved);
  return true;
}

int Uart_pl011::char_avail() const { return (_regs->read32(FR) & FR_RXFE) ? 0 : 1; }

int Uart_pl011::get_char(bool blocking) const
{
  while (!char_avail())
    if (!blocking)
      return -1;
  // The error flags in bits 8 to 11 stay in the result.
  uint32_t c = _regs->read32(DR);
  _regs->write32(RSR_ECR, RSR_ECR_CLEAR);
  return int(c);
}

int Uart_pl011::write(char const *s, uint64_t count, bool blocking) const
{
  for (uint64_t i = 0; i < count; ++i)
    {
      // A non-blocking call stops here with the count sent so far; a blocking one writes the byte
      // even after its wait ran out.
      if (!blocking && (_regs->read32(FR) & FR_TXFF))
        return int(i);
      for (unsigned n = 0; n < wait_reads && (_regs->read32(FR) & FR_TXFF); ++n)
        ;
      _regs->write32(DR, static_cast<unsigned char>(s[i]));
    }
  if (blocking)
    wait_tx_done();
  return int(uint32_t(count));
}

void Uart_pl011::wait_tx_done() const
{
  for (unsigned n = 0; n < wait_reads && (_regs->read32(FR) & FR_BUSY); ++n)
    ;
}

bool Uart_pl011::tx_ready() const { return !(_regs->read32(FR) & FR_TXFF); }

bool Uart_pl011::enable_rx_irq(bool enable)
{
  // Pending receive interrupts stay, so input that came before the unmasking is still signalled.
  _regs->write32(ICR, ICR_ALL_BUT_RX);
  _regs->write32(RSR_ECR, RSR_ECR_CLEAR);
  uint32_t imsc = _regs->read32(IMSC);
  _regs->write32(IMSC, enable ? (imsc | IMSC_RX) : (imsc & ~uint32_t(IMSC_RX)));
  return true;
}
