/*
 * Checks the PL011 driver access by access: a fake register block logs the driver's reads and
 * writes, and the expected logs fix their order, width and value. Equal reads in a row fold into
 * one entry with a count. script() lines up values for successive reads of a register, while set()
 * gives one that stays. Tests of the later calls run startup() first, because it hands the driver
 * its registers, and clear the log before the call they compare.
 */
#include "uart_pl011.h"

#include <gtest/gtest.h>

#include "fake_register_block.h"

namespace {

using V = std::vector<Access>;
using P = Uart_pl011;

constexpr uint32_t BUSY = P::FR_BUSY, RXFE = P::FR_RXFE, TXFF = P::FR_TXFF;

// The divisor is written before LCR_H because a PL011 takes over new divisor values on an LCR_H
// write. The single FR read at the end is the drain wait, which finds the transmitter idle at
// once.
TEST(UartPl011, StartupProgramsDivisorForBaseClock)
{
  Fake_register_block regs;
  Uart_pl011 uart(48000000);
  EXPECT_TRUE(uart.startup(&regs));
  // 48 MHz * 4 / 115200 = 1666: IBRD 26, FBRD 2.
  EXPECT_EQ(regs.log(), (V{ W(P::CR, 32, 0x301), W(P::FBRD, 32, 2), W(P::IBRD, 32, 26),
                            W(P::LCR_H, 32, 0x60), W(P::IMSC, 32, 0), R(P::FR, 32, 0) }));
}

// With a base clock of 0 there is nothing to compute a divisor from, so the log has no FBRD or
// IBRD write. The drain wait sees BUSY twice and ends on the first clear value.
TEST(UartPl011, StartupWithoutBaseClockKeepsDivisor)
{
  Fake_register_block regs;
  regs.script(P::FR, { BUSY, BUSY, 0 });
  Uart_pl011 uart(0);
  EXPECT_TRUE(uart.startup(&regs));
  EXPECT_EQ(regs.log(), (V{ W(P::CR, 32, 0x301), W(P::LCR_H, 32, 0x60), W(P::IMSC, 32, 0),
                            R(P::FR, 32, BUSY, 2), R(P::FR, 32, 0) }));
}

// The bounded waits run out after a few reads here; the driver the board
// builds waits as long as the constant says.
constexpr unsigned TEST_WAIT_READS = 7;

TEST(UartPl011, WaitsAreBoundedByTheConstantUnlessToldOtherwise)
{
  EXPECT_EQ(P::WAIT_READS, 3000001u);
  EXPECT_EQ(Uart_pl011(0).wait_bound(), P::WAIT_READS);
  EXPECT_EQ(Uart_pl011(0, TEST_WAIT_READS).wait_bound(), TEST_WAIT_READS);
}

// BUSY never clears here, yet startup() still succeeds after exactly seven reads.
TEST(UartPl011, StartupDrainWaitIsBounded)
{
  Fake_register_block regs;
  regs.set(P::FR, BUSY);
  Uart_pl011 uart(0, TEST_WAIT_READS);
  EXPECT_TRUE(uart.startup(&regs));
  EXPECT_EQ(regs.reads(P::FR), TEST_WAIT_READS);
}

TEST(UartPl011, SetDivisorWritesFractionThenInteger)
{
  // The divisor is clock * 4 / baud, rounded down; its low six bits go to FBRD and the rest to
  // IBRD. For 3 MHz at 115200 baud that is 104 = 1 * 64 + 40.
  struct Case
  {
    uint32_t clock, baud, ibrd, fbrd;
  } const cases[] = {
    { 48000000, 115200, 26, 2 },   // 1666
    { 3000000, 115200, 1, 40 },    // 104
    { 48000000, 9600, 312, 32 },   // 20000
    { 100000000, 115200, 54, 16 }, // 3472
  };
  for (auto const &c : cases)
    {
      Fake_register_block regs;
      Uart_pl011 uart(c.clock);
      uart.startup(&regs);
      regs.clear_log();
      uart.set_divisor(c.baud);
      EXPECT_EQ(regs.log(), (V{ W(P::FBRD, 32, c.fbrd), W(P::IBRD, 32, c.ibrd) }))
          << c.clock << " Hz, " << c.baud << " baud";
    }
}

TEST(UartPl011, ChangeModeTurnsFifoOnWithUartOff)
{
  Fake_register_block regs;
  Uart_pl011 uart(48000000);
  uart.startup(&regs);
  // This differs from the 0x301 that startup() wrote, so the last log entry proves that
  // change_mode() puts back the value it read and not a constant.
  regs.set(P::CR, 0x381);
  regs.clear_log();
  EXPECT_TRUE(uart.change_mode(3, 9600));
  EXPECT_EQ(regs.log(), (V{ R(P::CR, 32, 0x381), W(P::CR, 32, 0), W(P::FBRD, 32, 32),
                            W(P::IBRD, 32, 312), W(P::LCR_H, 32, 0x70), W(P::CR, 32, 0x381) }));
}

TEST(UartPl011, ChangeModeWithoutBaseClockKeepsDivisor)
{
  Fake_register_block regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.clear_log();
  EXPECT_TRUE(uart.change_mode(Uart::KEEP_SETTING, 115200));
  EXPECT_EQ(regs.log(), (V{ R(P::CR, 32, 0x301), W(P::CR, 32, 0), W(P::LCR_H, 32, 0x70),
                            W(P::CR, 32, 0x301) }));
}

TEST(UartPl011, GetCharReturnsErrorBitsAboveTheByte)
{
  Fake_register_block regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.clear_log();
  regs.script(P::FR, { 0 });
  regs.script(P::DR, { 0x441 }); // 'A' with the overrun flag
  // The byte is 0x41 and the flag 0x400; both come back in one value, and the RSR_ECR write
  // follows the DR read.
  EXPECT_EQ(uart.get_char(false), 0x441);
  EXPECT_EQ(regs.log(), (V{ R(P::FR, 32, 0), R(P::DR, 32, 0x441), W(P::RSR_ECR, 32, 0xff) }));
}

TEST(UartPl011, GetCharWaitsOnlyWhenBlocking)
{
  Fake_register_block regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.clear_log();
  regs.set(P::FR, RXFE);
  // An empty FIFO costs one FR read, and DR is not touched.
  EXPECT_EQ(uart.get_char(false), -1);
  EXPECT_EQ(regs.log(), (V{ R(P::FR, 32, RXFE) }));

  regs.clear_log();
  regs.script(P::FR, { RXFE, RXFE, RXFE, 0 });
  regs.script(P::DR, { 'k' });
  EXPECT_EQ(uart.get_char(true), 'k');
  EXPECT_EQ(regs.log(), (V{ R(P::FR, 32, RXFE, 3), R(P::FR, 32, 0), R(P::DR, 32, 'k'),
                            W(P::RSR_ECR, 32, 0xff) }));
}

TEST(UartPl011, CharAvailAndTxReady)
{
  Fake_register_block regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  // BUSY alone does not make the transmitter unready; TXFF does.
  regs.set(P::FR, RXFE | BUSY);
  EXPECT_EQ(uart.char_avail(), 0);
  EXPECT_TRUE(uart.tx_ready());
  regs.set(P::FR, TXFF);
  EXPECT_EQ(uart.char_avail(), 1);
  EXPECT_FALSE(uart.tx_ready());
}

TEST(UartPl011, BlockingWriteSendsEachByteThenDrains)
{
  Fake_register_block regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.clear_log();
  // TXFF holds back 'a' for one read, the two zeros let the bytes through, and BUSY then 0 is the
  // drain. The second byte must reach DR as 0xe9, not sign-extended from a signed char.
  regs.script(P::FR, { TXFF, 0, 0, BUSY, 0 });
  EXPECT_EQ(uart.write("a\xe9", 2), 2);
  EXPECT_EQ(regs.log(), (V{ R(P::FR, 32, TXFF), R(P::FR, 32, 0), W(P::DR, 32, 'a'), R(P::FR, 32, 0),
                            W(P::DR, 32, 0xe9), R(P::FR, 32, BUSY), R(P::FR, 32, 0) }));
}

TEST(UartPl011, NonBlockingWriteStopsAtFullFifo)
{
  Fake_register_block regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.clear_log();
  regs.script(P::FR, { 0, 0, TXFF });
  // The third read finds the FIFO full, so only 'x' counts as sent and "yz" is left to the caller.
  EXPECT_EQ(uart.write("xyz", 3, false), 1);
  EXPECT_EQ(regs.log(), (V{ R(P::FR, 32, 0, 2), W(P::DR, 32, 'x'), R(P::FR, 32, TXFF) }));

  regs.clear_log();
  regs.set(P::FR, TXFF | BUSY);
  EXPECT_EQ(uart.write("xyz", 3, false), 0);
  EXPECT_EQ(regs.log(), (V{ R(P::FR, 32, TXFF | BUSY) }));
}

TEST(UartPl011, WriteOfNothing)
{
  Fake_register_block regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.clear_log();
  EXPECT_EQ(uart.write("", 0, false), 0);
  EXPECT_EQ(regs.log(), V{});
  // Blocking, it still waits for the transmitter to drain.
  EXPECT_EQ(uart.write("", 0, true), 0);
  EXPECT_EQ(regs.log(), (V{ R(P::FR, 32, 0) }));
}

TEST(UartPl011, FullTransmitterWaitIsBoundedAndTheByteIsStillSent)
{
  Fake_register_block regs;
  Uart_pl011 uart(0, TEST_WAIT_READS);
  uart.startup(&regs);
  regs.clear_log();
  regs.set(P::FR, TXFF);
  // After seven full readings the byte goes out regardless; the drain then ends on one read
  // because BUSY is clear.
  EXPECT_EQ(uart.write("x", 1), 1);
  EXPECT_EQ(regs.log(),
            (V{ R(P::FR, 32, TXFF, TEST_WAIT_READS), W(P::DR, 32, 'x'), R(P::FR, 32, TXFF) }));

  // A transmitter that stays busy bounds the drain the same way.
  regs.clear_log();
  regs.set(P::FR, BUSY);
  EXPECT_EQ(uart.write("y", 1), 1);
  EXPECT_EQ(regs.log(),
            (V{ R(P::FR, 32, BUSY), W(P::DR, 32, 'y'), R(P::FR, 32, BUSY, TEST_WAIT_READS) }));
}

TEST(UartPl011, ShutdownAndReceiveInterrupts)
{
  Fake_register_block regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.clear_log();
  uart.shutdown();
  EXPECT_EQ(regs.log(), (V{ W(P::IMSC, 32, 0), W(P::ICR, 32, 0xffff), W(P::CR, 32, 0) }));

  // The receive bits are 0x50: 0x182 | 0x50 = 0x1d2, and the mask bits set before survive both
  // switches. The ICR value 0xffaf is 0xffff without those two bits.
  regs.set(P::IMSC, 0x182);
  regs.clear_log();
  EXPECT_TRUE(uart.enable_rx_irq(true));
  EXPECT_EQ(regs.log(), (V{ W(P::ICR, 32, 0xffaf), W(P::RSR_ECR, 32, 0xff), R(P::IMSC, 32, 0x182),
                            W(P::IMSC, 32, 0x1d2) }));
  regs.clear_log();
  EXPECT_TRUE(uart.enable_rx_irq(false));
  EXPECT_EQ(regs.log(), (V{ W(P::ICR, 32, 0xffaf), W(P::RSR_ECR, 32, 0xff), R(P::IMSC, 32, 0x1d2),
                            W(P::IMSC, 32, 0x182) }));
}

} // namespace
