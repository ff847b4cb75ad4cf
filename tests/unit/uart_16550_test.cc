/*
 * Checks the 16550 driver by comparing the order, width and values of its register accesses with
 * an expected log, using a Fake_register_block in place of hardware. A register is primed with
 * set, whose value stays, or with script, which gives successive reads their own values; a fourth
 * argument to R stands for that many equal reads in a row. startup() hands the driver its
 * registers, so it comes before other accesses, and many tests then clear the log to leave the
 * start-up traffic out.
 */
#include "uart_16550.h"

#include <gtest/gtest.h>

#include "fake_register_block.h"

namespace {

using V = std::vector<Access>;
using U = Uart_16550;

constexpr uint32_t KEEP = Uart::KEEP_SETTING;
constexpr uint32_t DR = U::LSR_DR, THRE = U::LSR_THRE, TEMT = U::LSR_TEMT;

// The Raspberry Pi 3's mini UART set-up.
Uart_16550 pi3_uart() { return Uart_16550(31250000, 0, 0x08, 0); }

TEST(Uart16550, StartupSequence)
{
  struct Case
  {
    uint8_t mcr, ier, fcr;
    // MCR goes out with bits 0 and 1 added, FCR with bit 0 added: 0x08 becomes 0x0b and 0xc6
    // becomes 0xc7.
    uint32_t mcr_out, fcr_out;
  } const cases[] = {
    { 0, 0x08, 0, 0x03, 0x01 },
    { 0x08, 0x00, 0xc6, 0x0b, 0xc7 },
    { 0x03, 0x01, 0x01, 0x03, 0x01 },
  };
  for (auto const &c : cases)
    {
      Fake_register_block regs;
      regs.set(U::LSR, THRE | TEMT);
      Uart_16550 uart(0, c.mcr, c.ier, c.fcr);
      EXPECT_TRUE(uart.startup(&regs));
      // IIR reads back the FCR value because the two share an offset. RBR is read once even though
      // LSR reports no data.
      EXPECT_EQ(regs.log(), (V{ W(U::IER, 8, c.ier), W(U::MCR, 8, c.mcr_out),
                                W(U::FCR, 8, c.fcr_out), W(U::LCR, 8, 0x03), R(U::MSR, 8, 0),
                                R(U::IIR, 8, c.fcr_out), R(U::RBR, 8, 0), R(U::LSR, 8, 0x60, 2) }));
    }
}

TEST(Uart16550, StartupDrainsTheReceiver)
{
  Fake_register_block regs;
  // 's' goes to the unconditional RBR read. The first DR is then discarded, the next two admit 'a'
  // and 'b', and 0 ends the drain.
  regs.script(U::LSR, { DR, DR, DR, 0 });
  regs.script(U::RBR, { 's', 'a', 'b' });
  Uart_16550 uart = pi3_uart();
  EXPECT_TRUE(uart.startup(&regs));
  EXPECT_EQ(regs.log(),
            (V{ W(U::IER, 8, 0x08), W(U::MCR, 8, 0x03), W(U::FCR, 8, 0x01), W(U::LCR, 8, 0x03),
                R(U::MSR, 8, 0), R(U::IIR, 8, 0x01), R(U::RBR, 8, 's'), R(U::LSR, 8, DR, 2),
                R(U::RBR, 8, 'a'), R(U::LSR, 8, DR), R(U::RBR, 8, 'b'), R(U::LSR, 8, 0) }));
}

// The same with bounded waits that run out after a few reads; the driver
// the board builds waits as long as the constants say.
constexpr unsigned TEST_TX_WAIT_READS = 3, TEST_DRAIN_READS = 9;
// The bounds differ, 3 and 9, so a log shows which wait ran out.
Uart_16550 pi3_uart_short_waits()
{
  return Uart_16550(31250000, 0, 0x08, 0, TEST_TX_WAIT_READS, TEST_DRAIN_READS);
}

TEST(Uart16550, WaitsAreBoundedByTheConstantsUnlessToldOtherwise)
{
  EXPECT_EQ(U::TX_WAIT_READS, 3000001u);
  EXPECT_EQ(U::DRAIN_READS, 5000001u);
  EXPECT_EQ(pi3_uart().tx_wait_bound(), U::TX_WAIT_READS);
  EXPECT_EQ(pi3_uart().drain_bound(), U::DRAIN_READS);
  EXPECT_EQ(pi3_uart_short_waits().tx_wait_bound(), TEST_TX_WAIT_READS);
  EXPECT_EQ(pi3_uart_short_waits().drain_bound(), TEST_DRAIN_READS);
}

TEST(Uart16550, StartupDrainIsBounded)
{
  Fake_register_block regs;
  regs.set(U::LSR, DR);
  Uart_16550 uart = pi3_uart_short_waits();
  EXPECT_TRUE(uart.startup(&regs));
  // One discarded read each, then the bounded status reads of the drain.
  EXPECT_EQ(regs.reads(U::LSR), 1u + TEST_DRAIN_READS);
  // The ninth status read ends the drain with no data read after it: 1 + 9 - 1 = 9.
  EXPECT_EQ(regs.reads(U::RBR), 1u + TEST_DRAIN_READS - 1);
}

// A new baud rate sets bit 7 of LCR (0x1b to 0x9b) to reach the divisor latches, writes the low
// and then the high byte, and puts the old LCR back before any new mode is written. The divisor is
// rounded down: 62,500,000 / 115,200 = 542.5 gives 542.
TEST(Uart16550, ChangeMode)
{
  struct Case
  {
    uint64_t base_rate;
    uint32_t mode, baud;
    // Empty when neither setting is programmed; the LCR read itself happens in every case.
    V after_lcr_read;
  } const cases[] = {
    // 31,250,000 / 115,200 = 271 = 0x10f
    { 31250000,
      3,
      115200,
      { W(U::LCR, 8, 0x9b), W(U::DLL, 8, 0x0f), W(U::DLM, 8, 0x01), W(U::LCR, 8, 0x1b),
        W(U::LCR, 8, 0x03) } },
    { 62500000,
      0x83,
      115200, // 542 = 0x21e; bit 7 of the mode is dropped
      { W(U::LCR, 8, 0x9b), W(U::DLL, 8, 0x1e), W(U::DLM, 8, 0x02), W(U::LCR, 8, 0x1b),
        W(U::LCR, 8, 0x03) } },
    { 31250000, KEEP, KEEP, {} },
    { 31250000,
      KEEP,
      115200,
      { W(U::LCR, 8, 0x9b), W(U::DLL, 8, 0x0f), W(U::DLM, 8, 0x01), W(U::LCR, 8, 0x1b) } },
    { 31250000, 0xff, KEEP, { W(U::LCR, 8, 0x7f) } },
    // A divisor above 0xffff: 104166 = 0x196e6 keeps its low 16 bits.
    { 31250000,
      KEEP,
      300,
      { W(U::LCR, 8, 0x9b), W(U::DLL, 8, 0xe6), W(U::DLM, 8, 0x96), W(U::LCR, 8, 0x1b) } },
    // No divisor base: the baud rate is never programmed.
    { 0, 3, 115200, { W(U::LCR, 8, 0x03) } },
    { 0, KEEP, 115200, {} },
  };
  for (auto const &c : cases)
    {
      Fake_register_block regs;
      Uart_16550 uart(c.base_rate, 0, 0x08, 0);
      uart.startup(&regs);
      // startup() left 0x03 here, which is also the mode some cases ask for; 0x1b tells the
      // restored value from the new one.
      regs.set(U::LCR, 0x1b);
      regs.clear_log();
      EXPECT_TRUE(uart.change_mode(c.mode, c.baud));
      V want{ R(U::LCR, 8, 0x1b) };
      want.insert(want.end(), c.after_lcr_read.begin(), c.after_lcr_read.end());
      EXPECT_EQ(regs.log(), want) << "base " << c.base_rate << ", mode " << c.mode << ", baud "
                                  << c.baud;
    }
}

TEST(Uart16550, GetCharNonBlocking)
{
  Fake_register_block regs;
  Uart_16550 uart = pi3_uart();
  uart.startup(&regs);
  regs.set(U::IER, 0x3d);
  regs.clear_log();
  regs.set(U::LSR, THRE);
  EXPECT_EQ(uart.get_char(false), -1);
  EXPECT_EQ(regs.log(), (V{ R(U::LSR, 8, THRE) }));

  regs.clear_log();
  regs.set(U::LSR, DR | THRE);
  regs.script(U::RBR, { 0xfe });
  // The low four interrupt enables are off while the byte is fetched: 0x3d becomes 0x30. 0xfe must
  // come back as 254, since a sign-extended byte would be negative like the -1 for no data.
  EXPECT_EQ(uart.get_char(false), 0xfe);
  EXPECT_EQ(regs.log(), (V{ R(U::LSR, 8, 0x21), R(U::IER, 8, 0x3d), W(U::IER, 8, 0x30),
                            R(U::LSR, 8, 0x21), R(U::RBR, 8, 0xfe), W(U::IER, 8, 0x3d) }));
}

TEST(Uart16550, GetCharBlockingWaitsWithInterruptsQuiet)
{
  Fake_register_block regs;
  Uart_16550 uart = pi3_uart();
  uart.startup(&regs);
  regs.set(U::IER, 0x0f);
  regs.clear_log();
  // Unlike the non-blocking call, which polls before touching IER, the blocking one masks first,
  // so the three empty polls fall inside the quiet period.
  regs.script(U::LSR, { 0, 0, 0, DR });
  regs.script(U::RBR, { 'q' });
  EXPECT_EQ(uart.get_char(true), 'q');
  EXPECT_EQ(regs.log(), (V{ R(U::IER, 8, 0x0f), W(U::IER, 8, 0x00), R(U::LSR, 8, 0, 3),
                            R(U::LSR, 8, DR), R(U::RBR, 8, 'q'), W(U::IER, 8, 0x0f) }));
}

TEST(Uart16550, BlockingWrite)
{
  Fake_register_block regs;
  Uart_16550 uart = pi3_uart();
  uart.startup(&regs);
  regs.set(U::IER, 0x18);
  regs.clear_log();
  // One busy poll, then THRE for each byte; THRE alone keeps the final drain waiting until TEMT
  // joins it.
  regs.script(U::LSR, { 0, THRE, THRE, THRE, THRE | TEMT });
  EXPECT_EQ(uart.write("h\x80", 2), 2);
  EXPECT_EQ(regs.log(),
            (V{ R(U::IER, 8, 0x18), W(U::IER, 8, 0x10), R(U::LSR, 8, 0), R(U::LSR, 8, THRE),
                W(U::THR, 8, 'h'), R(U::LSR, 8, THRE), W(U::THR, 8, 0x80), R(U::LSR, 8, THRE),
                R(U::LSR, 8, THRE | TEMT), W(U::IER, 8, 0x18) }));
}

TEST(Uart16550, NonBlockingWriteStopsAtFullTransmitter)
{
  Fake_register_block regs;
  Uart_16550 uart = pi3_uart();
  uart.startup(&regs);
  regs.set(U::IER, 0x08);
  regs.clear_log();
  // 'x' uses up two ready polls; the 0 stops the write before 'y', so the result is 1 of 3.
  regs.script(U::LSR, { THRE, THRE, 0 });
  EXPECT_EQ(uart.write("xyz", 3, false), 1);
  EXPECT_EQ(regs.log(), (V{ R(U::IER, 8, 0x08), W(U::IER, 8, 0x00), R(U::LSR, 8, THRE, 2),
                            W(U::THR, 8, 'x'), R(U::LSR, 8, 0), W(U::IER, 8, 0x08) }));

  // Everything written without blocking: no drain either.
  regs.clear_log();
  regs.set(U::LSR, THRE);
  EXPECT_EQ(uart.write("x", 1, false), 1);
  EXPECT_EQ(regs.log(), (V{ R(U::IER, 8, 0x08), W(U::IER, 8, 0x00), R(U::LSR, 8, THRE, 2),
                            W(U::THR, 8, 'x'), W(U::IER, 8, 0x08) }));
}

TEST(Uart16550, WriteOfNothingStillSavesAndRestoresIer)
{
  Fake_register_block regs;
  Uart_16550 uart = pi3_uart();
  uart.startup(&regs);
  regs.set(U::IER, 0x4f);
  regs.set(U::LSR, THRE | TEMT);
  regs.clear_log();
  // With no bytes to send, a blocking write still makes the drain's status check, here satisfied
  // by one read; the non-blocking one below reads no status.
  EXPECT_EQ(uart.write("", 0, true), 0);
  EXPECT_EQ(regs.log(),
            (V{ R(U::IER, 8, 0x4f), W(U::IER, 8, 0x40), R(U::LSR, 8, 0x60), W(U::IER, 8, 0x4f) }));
  regs.clear_log();
  EXPECT_EQ(uart.write("", 0, false), 0);
  EXPECT_EQ(regs.log(), (V{ R(U::IER, 8, 0x4f), W(U::IER, 8, 0x40), W(U::IER, 8, 0x4f) }));
}

TEST(Uart16550, TransmitterWaitsAreBoundedAndTheByteIsStillSent)
{
  Fake_register_block regs;
  Uart_16550 uart = pi3_uart_short_waits();
  uart.startup(&regs);
  regs.set(U::IER, 0x08);
  // LSR stays 0, so both waits run to their bounds: 3 reads before 'x' and 9 in the drain. IER is
  // restored all the same.
  regs.set(U::LSR, 0);
  regs.clear_log();
  EXPECT_EQ(uart.write("x", 1), 1);
  EXPECT_EQ(regs.log(),
            (V{ R(U::IER, 8, 0x08), W(U::IER, 8, 0x00), R(U::LSR, 8, 0, TEST_TX_WAIT_READS),
                W(U::THR, 8, 'x'), R(U::LSR, 8, 0, TEST_DRAIN_READS), W(U::IER, 8, 0x08) }));
}

TEST(Uart16550, CharAvailAndTxReady)
{
  Fake_register_block regs;
  Uart_16550 uart = pi3_uart();
  uart.startup(&regs);
  // TEMT without THRE does not count as ready.
  regs.set(U::LSR, DR | TEMT);
  EXPECT_NE(uart.char_avail(), 0);
  EXPECT_FALSE(uart.tx_ready());
  regs.set(U::LSR, THRE);
  EXPECT_EQ(uart.char_avail(), 0);
  EXPECT_TRUE(uart.tx_ready());
}

TEST(Uart16550, EnableRxIrqReportsThePreviousState)
{
  Fake_register_block regs;
  Uart_16550 uart = pi3_uart();
  uart.startup(&regs);
  regs.clear_log();
  // The result is bit 0 of IER from before the call: 0x08 gives false and becomes 0x09. Bit 3
  // survives, and IER is written even when its value stays the same.
  EXPECT_FALSE(uart.enable_rx_irq(true));
  EXPECT_TRUE(uart.enable_rx_irq(true));
  EXPECT_TRUE(uart.enable_rx_irq(false));
  EXPECT_FALSE(uart.enable_rx_irq(false));
  EXPECT_EQ(regs.log(),
            (V{ R(U::IER, 8, 0x08), W(U::IER, 8, 0x09), R(U::IER, 8, 0x09), W(U::IER, 8, 0x09),
                R(U::IER, 8, 0x09), W(U::IER, 8, 0x08), R(U::IER, 8, 0x08), W(U::IER, 8, 0x08) }));
}

TEST(Uart16550, Shutdown)
{
  Fake_register_block regs;
  Uart_16550 uart = pi3_uart();
  uart.startup(&regs);
  regs.clear_log();
  uart.shutdown();
  // The comparison fixes the order too: IER is cleared last.
  EXPECT_EQ(regs.log(),
            (V{ W(U::MCR, 8, 0x06), W(U::FCR, 8, 0), W(U::LCR, 8, 0), W(U::IER, 8, 0) }));
}

} // namespace
