/*
 * Drives a 16550 UART by polling, through the Register_block given to startup(), which has to run
 * first because the other methods use the pointer it stores. get_char() and write() narrow the
 * interrupt enables to IER_KEEP while they work and put the old value back afterwards. Waits for
 * the transmitter end after a fixed number of status reads, whereas a blocking get_char() waits
 * until a character arrives.
 */
#include "uart_16550.h"

#include "register_block.h"

bool Uart_16550::startup(Register_block const *block)
{
  _regs = block;
  _regs->write8(IER, ier_value);
  _regs->write8(MCR, mcr_bits | MCR_DTR | MCR_RTS);
  _regs->write8(FCR, fcr_bits | FCR_FIFO_ON);
  _regs->write8(LCR, LCR_8N1);
  // Reading these clears whatever status the device still holds.
  _regs->read8(MSR);
  _regs->read8(IIR);
  _regs->read8(RBR);
  _regs->read8(LSR);
  // Throw away what is left in the receiver.
  unsigned reads = 1;
  // reads starts at 1 for the RBR read above. The bound keeps a device that always reports data
  // from hanging the startup.
  for (uint32_t lsr = _regs->read8(LSR); (lsr & LSR_DR) && reads < drain_reads; ++reads)
    {
      _regs->read8(RBR);
      lsr = _regs->read8(LSR);
    }
  return true;
}

bool Uart_16550::change_mode(uint32_t mode, uint32_t baud)
{
  uint32_t lcr = _regs->read8(LCR);
  if (baud != KEEP_SETTING && base_rate)
    {
      // While DLAB is set, the divisor latches take the place of the data and interrupt enable
      // registers, so LCR has to be restored before those are used again.
      _regs->write8(LCR, lcr | LCR_DLAB);
      // A base_rate of 115200 and 300 baud give 384, or 0x180: 0x80 goes to DLL and 1 to DLM.
      uint64_t d = base_rate / baud;
      _regs->write8(DLL, d & DIVISOR_BYTE);
      _regs->write8(DLM, (d >> 8) & DIVISOR_BYTE);
      _regs->write8(LCR, lcr);
    }
  if (mode != KEEP_SETTING)
    _regs->write8(LCR, mode & LCR_MODE);
  return true;
}

void Uart_16550::shutdown()
{
  _regs->write8(MCR, MCR_RTS | MCR_OUT1);
  _regs->write8(FCR, 0);
  _regs->write8(LCR, 0);
  _regs->write8(IER, 0);
}

int Uart_16550::char_avail() const { return _regs->read8(LSR) & LSR_DR; }

int Uart_16550::get_char(bool blocking) const
{
  if (!blocking && !char_avail())
    return -1;
  // Keep the device's interrupts quiet while reading, as the caller left
  // them afterwards.
  uint32_t saved = _regs->read8(IER);
  _regs->write8(IER, saved & IER_KEEP);
  while (!char_avail())
    ;
  int c = int(_regs->read8(RBR));
  _regs->write8(IER, saved);
  return c;
}

int Uart_16550::write(char const *s, uint64_t count, bool blocking) const
{
  uint32_t saved = _regs->read8(IER);
  _regs->write8(IER, saved & IER_KEEP);
  uint64_t done = 0;
  for (; done < count; ++done)
    {
      // Without blocking, the first busy transmitter ends the loop, and the result tells how many
      // characters went out.
      if (!blocking && !(_regs->read8(LSR) & LSR_THRE))
        break;
      // When the bound is reached the character is written all the same, so a stuck transmitter
      // cannot hang the caller.
      for (unsigned n = 0; n < tx_wait_reads && !(_regs->read8(LSR) & LSR_THRE); ++n)
        ;
      _regs->write8(THR, static_cast<unsigned char>(s[done]));
    }
  // THRE only shows room for the next character; TEMT shows that the last one has left the shift
  // register too.
  if (done == count && blocking)
    wait_tx_done();
  _regs->write8(IER, saved);
  return int(uint32_t(done));
}

void Uart_16550::wait_tx_done() const
{
  for (unsigned n = 0; n < drain_reads && !(_regs->read8(LSR) & LSR_TEMT); ++n)
    ;
}

bool Uart_16550::tx_ready() const { return _regs->read8(LSR) & LSR_THRE; }

bool Uart_16550::enable_rx_irq(bool enable)
{
  uint32_t ier = _regs->read8(IER);
  _regs->write8(IER, enable ? (ier | IER_RX) : (ier & ~uint32_t(IER_RX)));
  // ier still holds the value from before the write, so the result is the previous state, which a
  // caller can pass back to restore it.
  return ier & IER_RX;
}
