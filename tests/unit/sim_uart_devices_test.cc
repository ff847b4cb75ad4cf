// The simulated UART devices driven by the real drivers through
// memory-mapped register blocks, bytes checked end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ARCH-arm64/mmio_register_block.h"
#include "caught_run.h"
#include "sim_machine.h"
#include "sim_mini_uart.h"
#include "sim_pl011.h"
#include "uart_16550.h"
#include "uart_pl011.h"

namespace {

// Plays scripted input to a simulated UART and collects what the UART sends. Input bytes go out as
// unsigned char, so 0x80 arrives as 128 and cannot be taken for the -1 that marks the end of the
// input.
struct String_line : Sim::Serial_line
{
  explicit String_line(std::string in = "") : in(std::move(in)) {}
  int receive() override { return pos < in.size() ? static_cast<unsigned char>(in[pos++]) : -1; }
  void transmit(uint8_t c) override { out += char(c); }

  std::string in, out;
  size_t pos = 0;
};

// Runs f; returns how the run ended, or -1 when f returned.
template <class F> int outcome_of(F const &f)
{
  // The -1 for a plain return lets a test check with one integer that f ran to its end, or else
  // which Sim outcome stopped it.
  Sim::Caught_run const c = Sim::run_caught(f);
  return c.returned ? -1 : c.outcome;
}

// Polls like the console's key wait.
int wait_key(Uart const &u)
{
  // Has no limit of its own: with the input used up, get_char(false) keeps giving -1 and the loop
  // ends only when the simulation stops the run as Hung.
  int c;
  while ((c = u.get_char(false)) == -1)
    ;
  return c;
}

// Tests register devices that are their own local variables, by address. Clearing the list on both
// sides of each test keeps pointers to dead devices from reaching the next one.
class SimUart : public testing::Test
{
protected:
  void SetUp() override { Sim::clear_devices(); }
  void TearDown() override { Sim::clear_devices(); }
};

// Records what reaches the bus.
struct Bus_probe : Sim::Device
{
  struct Op
  {
    char op;
    uint64_t addr;
    unsigned width;
    uint64_t value;
    bool operator==(Op const &o) const
    {
      return op == o.op && addr == o.addr && width == o.width && value == o.value;
    }
  };
  bool claims(uint64_t a) const override { return a >= 0x40000000 && a < 0x40001000; }
  uint64_t read(uint64_t a, unsigned w) override
  {
    // The same 32-bit value answers a read of any width, so the test sees which low bytes are left
    // after a narrow read.
    ops.push_back({ 'r', a, w, 0 });
    return 0xa1b2c3d4;
  }
  void write(uint64_t a, unsigned w, uint64_t v) override { ops.push_back({ 'w', a, w, v }); }
  std::vector<Op> ops;
};

TEST_F(SimUart, MmioBlockAddressesAndWidths)
{
  Bus_probe bus;
  Sim::add_device(&bus);
  // The second argument is the register shift: register 5 lies at 0x40000000 + (5 << 2) =
  // 0x40000014 in words, but at 0x40000100 + 5 in bytes.
  Mmio_register_block words(0x40000000, 2), bytes(0x40000100, 0);

  EXPECT_EQ(words.address_of(5), 0x40000014u);
  EXPECT_EQ(bytes.address_of(5), 0x40000105u);
  EXPECT_EQ(words.read8(5), 0xd4u);
  EXPECT_EQ(words.read16(1), 0xc3d4u);
  EXPECT_EQ(bytes.read32(0x18), 0xa1b2c3d4u);
  // The values are wider than the access on purpose: only the low byte 0x34 and the low half
  // 0x5678 may reach the bus.
  words.write8(3, 0x1234);
  words.write16(7, 0x12345678);
  bytes.write32(0x2c, 0x87654321);
  using Op = Bus_probe::Op;
  // Compares the whole log in order, so an extra or a reordered bus access fails as well.
  EXPECT_EQ(bus.ops, (std::vector<Op>{ { 'r', 0x40000014, 1, 0 },
                                       { 'r', 0x40000004, 2, 0 },
                                       { 'r', 0x40000118, 4, 0 },
                                       { 'w', 0x4000000c, 1, 0x34 },
                                       { 'w', 0x4000001c, 2, 0x5678 },
                                       { 'w', 0x4000012c, 4, 0x87654321 } }));
}

constexpr uint64_t PI3_MINI_UART = 0x3F000000 + Sim::Mini_uart::PERIPH_OFFSET;

TEST_F(SimUart, MiniUartWithThe16550Driver)
{
  // Keys typed ahead survive the receiver flush at start-up.
  String_line line("ok\x80");
  Sim::Mini_uart dev(PI3_MINI_UART, &line);
  Sim::add_device(&dev);
  Mmio_register_block regs(PI3_MINI_UART, 2);
  Uart_16550 uart(31250000, 0, 0x08, 0);

  ASSERT_EQ(outcome_of([&] {
              EXPECT_TRUE(uart.startup(&regs));
              EXPECT_TRUE(uart.change_mode(3, 115200));
              // The length is passed explicitly because the text holds a NUL byte; 0xff checks
              // that the top bit survives too.
              EXPECT_EQ(uart.write("Key?\r\n\x00\xff", 8), 8);
              EXPECT_EQ(wait_key(uart), 'o');
              EXPECT_EQ(uart.get_char(true), 'k');
              EXPECT_EQ(uart.get_char(true), 0x80);
            }),
            -1);
  EXPECT_EQ(line.out, std::string("Key?\r\n\x00\xff", 8));
  // 31250000 / 115200 = 271.27, of which the whole part is the divisor.
  EXPECT_EQ(dev.baud(), 271u);
  EXPECT_EQ(dev.lcr(), 0x03u);
  EXPECT_EQ(dev.ier(), 0x08u);
  EXPECT_EQ(dev.mcr(), 0x03u);
}

TEST_F(SimUart, Pl011WithItsDriver)
{
  String_line line("\r");
  constexpr uint64_t base = 0x107d001000;
  Sim::Pl011 dev(base, &line);
  Sim::add_device(&dev);
  Mmio_register_block regs(base, 0);
  Uart_pl011 uart(48000000);

  ASSERT_EQ(outcome_of([&] {
              EXPECT_TRUE(uart.startup(&regs));
              // Checked between the two calls: startup alone leaves 8-bit words with the FIFOs off
              // (0x60), while the final value below has the FIFO enable bit 0x10 as well.
              EXPECT_EQ(dev.lcr_h(), 0x60u);
              EXPECT_TRUE(uart.change_mode(0, 115200));
              EXPECT_EQ(uart.write("Hi\r\n", 4), 4);
              EXPECT_EQ(wait_key(uart), '\r');
            }),
            -1);
  EXPECT_EQ(line.out, "Hi\r\n");
  // 48000000 / (16 * 115200) = 26.0417. The fraction is counted in 64ths: 0.0417 * 64 = 2.67, cut
  // to 2, not rounded to 3.
  EXPECT_EQ(dev.ibrd(), 26u);
  EXPECT_EQ(dev.fbrd(), 2u);
  EXPECT_EQ(dev.lcr_h(), 0x70u);
  // UART, transmitter and receiver enabled: bits 0, 8 and 9.
  EXPECT_EQ(dev.cr(), 0x301u);
}

TEST_F(SimUart, Pl011WithoutBaseClockKeepsTheFirmwareDivisor)
{
  String_line line;
  Sim::Pl011 dev(0xfe201000, &line);
  Sim::add_device(&dev);
  Mmio_register_block regs(0xfe201000, 0);
  // With a base clock of 0 no divisor can be worked out. The test asks for 9600 baud, yet 26 and 3
  // must still stand afterwards.
  Uart_pl011 uart(0);
  ASSERT_EQ(outcome_of([&] {
              uart.startup(&regs);
              uart.change_mode(3, 9600);
            }),
            -1);
  EXPECT_EQ(dev.ibrd(), 26u);
  EXPECT_EQ(dev.fbrd(), 3u);
}

TEST_F(SimUart, KeyWaitAtEndOfInputHangs)
{
  String_line line("a");
  Sim::Mini_uart mini(PI3_MINI_UART, &line);
  Sim::add_device(&mini);
  Mmio_register_block mini_regs(PI3_MINI_UART, 2);
  Uart_16550 u16550(31250000, 0, 0x08, 0);
  int got = 0;
  EXPECT_EQ(outcome_of([&] {
              u16550.startup(&mini_regs);
              // The first wait takes the only key; got is captured by reference, so it keeps 'a'
              // although the second wait never returns.
              got = wait_key(u16550);
              wait_key(u16550);
            }),
            Sim::Hung);
  EXPECT_EQ(got, 'a');

  // The same for a blocking get_char(true), where the waiting happens in the driver. The byte
  // written before it must still come out.
  String_line empty;
  Sim::Pl011 pl011(0xfe201000, &empty);
  Sim::add_device(&pl011);
  Mmio_register_block pl011_regs(0xfe201000, 0);
  Uart_pl011 upl011(0);
  EXPECT_EQ(outcome_of([&] {
              upl011.startup(&pl011_regs);
              upl011.write("x", 1);
              upl011.get_char(true);
            }),
            Sim::Hung);
  EXPECT_EQ(empty.out, "x");
}

TEST_F(SimUart, StandardStreamsCarryBytesUnchanged)
{
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::string all;
  for (int c = 0; c < 256; ++c)
    all += char(c);
  // All 256 bytes go into the pipe before anything reads them, which works in one thread because
  // they fit its buffer. Closing the write end then makes the end of input visible to the line.
  ASSERT_EQ(write(in[1], all.data(), all.size()), 256);
  close(in[1]);

  Sim::Fd_serial_line line(in[0], out[1]);
  Sim::Mini_uart dev(PI3_MINI_UART, &line);
  Sim::add_device(&dev);
  Mmio_register_block regs(PI3_MINI_UART, 2);
  Uart_16550 uart(0, 0, 0, 0);
  std::string echoed;
  EXPECT_EQ(outcome_of([&] {
              uart.startup(&regs);
              // The loop has no exit: the run ends as Hung once the input is used up, and that is
              // the expected result.
              for (;;)
                {
                  char c = char(uart.get_char(true));
                  echoed += c;
                  uart.write(&c, 1);
                }
            }),
            Sim::Hung);
  // With the write end closed, the read below cannot block even if nothing was echoed. The buffer
  // of 300 bytes leaves room to notice surplus output.
  close(out[1]);
  std::string written(300, '\0');
  ssize_t n = read(out[0], &written[0], written.size());
  written.resize(n < 0 ? 0 : size_t(n));
  close(in[0]);
  close(out[0]);
  EXPECT_EQ(echoed, all);
  EXPECT_EQ(written, all);
}

TEST_F(SimUart, AccessesBesideTheRegistersFault)
{
  String_line line;
  Sim::Pl011 pl011(0xfe201000, &line);
  Sim::Mini_uart mini(PI3_MINI_UART, &line);
  Sim::add_device(&pl011);
  Sim::add_device(&mini);
  // Three kinds of stray access: a gap within the PL011's register page, an address that is not a
  // multiple of 4, and the word behind the mini UART's registers.
  EXPECT_EQ(outcome_of([] { Arch::mmio_read32(0xfe201000 + 0x100); }), Sim::Fault);
  EXPECT_EQ(outcome_of([] { Arch::mmio_write32(0xfe201000 + 0x19, 0); }), Sim::Fault);
  EXPECT_EQ(outcome_of([] { Arch::mmio_read8(PI3_MINI_UART + 0x2c); }), Sim::Fault);
  // The peripheral identification reads as a PL011's.
  EXPECT_EQ(outcome_of([] { EXPECT_EQ(Arch::mmio_read32(0xfe201000 + 0xfe0), 0x11u); }), -1);
}

} // namespace
