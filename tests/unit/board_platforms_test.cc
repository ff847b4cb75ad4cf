// The board images' platforms asked in their order (probe_platforms over
// board_platforms.h) on each Raspberry Pi: which one takes the CPU, what
// its init leaves (the console on the board's UART, the kernel's UART
// record) or how it stops, and how it resets the board after a panic.
#include "platform/board_platforms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "console.h"
#include "kernel_options.h"
#include "loader_harness.h"
#include "pi_machines.h"
#include "platform/kernel_uart_record.h"
#include "rpi/platform_rpi.h"
#include "rpi/platform_rpi5.h"
#include "sim_machine.h"
#include "uefi/efi_support.h"

namespace {

enum class Board
{
  Pi3,
  Pi4,
  Pi5,
};

// The board's machine with its CPU.
struct Machine
{
  Machine(Board b, uint64_t midr)
  {
    if (b == Board::Pi5)
      pi5.emplace();
    else
      pi.emplace(midr, b == Board::Pi3 ? Ks::PI3_PERIPH : Ks::PI4_PERIPH);
    Sim::set_sysreg(Arch::Sysreg::midr, midr);
  }
  std::string const &uart_out() const { return pi ? pi->line.out : pi5->line.out; }
  // Mini UART: baud divisor, LCR, IER, MCR; PL011: IBRD, FBRD, CR, LCR_H.
  std::vector<uint32_t> uart_registers() const
  {
    if (pi)
      return { pi->uart.baud(), pi->uart.lcr(), pi->uart.ier(), pi->uart.mcr() };
    return { pi5->uart.ibrd(), pi5->uart.fbrd(), pi5->uart.cr(), pi5->uart.lcr_h() };
  }

  std::optional<Ks::Pi_machine> pi;
  std::optional<Ks::Pi5_machine> pi5;
};

// What a platform's init leaves: the kernel's UART record and the UART's
// registers; all zero when it stopped.
struct Init
{
  uint32_t base_rate, baud;
  uint16_t irq;
  uint8_t reg_shift;
  uint64_t uart;
  std::vector<uint32_t> registers;
};
// The Pi 5's PL011 keeps the firmware's divisor; its FIFO is off after
// start-up.
Init const pi3_init{ 31250000, 115200, 29, 2, 0x3F215040, { 271, 0x03, 0x08, 0x03 } };
Init const pi4_init{ 62500000, 115200, 125, 2, 0xFE215040, { 542, 0x03, 0x08, 0x03 } };
Init const pi5_init{ 0, 0, 153, 0, 0x107D001000, { 26, 3, 0x301, 0x60 } };
Init const stopped{};

// How the board is reset: the SMC function the loader called, the
// watchdog's registers (0 and 0x102 as the machine starts: untouched).
struct Reset
{
  Sim::Outcome outcome;
  uint64_t smc;
  uint32_t wdog, rstc;
};
// PM_RSTC's reset configuration set to a full reset, its other bits kept.
Reset const watchdog{ Sim::Reboot, 0, 0x8, 0x122 };
Reset const psci{ Sim::Reboot, Arch::PSCI_SYSTEM_RESET, 0, 0x102 };
// Firmware without PSCI leaves the reboot path spinning.
Reset const spins{ Sim::Hung, Arch::PSCI_SYSTEM_RESET, 0, 0x102 };

std::string const reboot_tail = "\n\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";

uint64_t smc_function;
bool firmware_has_psci;
uint64_t firmware_smc(uint64_t fn, uint64_t, uint64_t, uint64_t)
{
  smc_function = fn;
  if (firmware_has_psci && fn == Arch::PSCI_SYSTEM_RESET)
    Sim::end_run(Sim::Reboot);
  return ~uint64_t(0);
}

template <class P> P *board_platform()
{
  for (Platform_arm *const *p = board_platforms_begin(); p != board_platforms_end(); ++p)
    if (P *const q = dynamic_cast<P *>(*p))
      return q;
  return nullptr;
}

TEST(BoardPlatforms, ProbeInitAndResetOnEachPi)
{
  struct Case
  {
    char const *cpu;
    Board board;
    uint64_t midr;
    bool has_psci;
    bool rpi5; // the Pi 5's platform takes the CPU, else the catch-all Pi one
    Init const &init;
    std::string console; // the loader's console before init and after a panic
    Reset const &reset;
  } const cases[] = {
    { "Cortex-A53 r0p4", Board::Pi3, 0x410FD034, true, false, pi3_init, "stop" + reboot_tail,
      watchdog },
    { "another revision and variant", Board::Pi3, 0x411FD030, true, false, pi3_init,
      "stop" + reboot_tail, watchdog },
    { "Cortex-A72 r0p3", Board::Pi4, 0x410FD083, true, false, pi4_init, "stop" + reboot_tail,
      watchdog },
    { "Cortex-A76 r0p0", Board::Pi5, 0x410FD0B0, true, true, pi5_init, "stop" + reboot_tail, psci },
    { "Cortex-A76 r4p1", Board::Pi5, 0x414FD0B1, true, true, pi5_init, "stop" + reboot_tail, psci },
    { "Cortex-A76 rFpF", Board::Pi5, 0x41FFD0BF, true, true, pi5_init, "stop" + reboot_tail, psci },
    { "Cortex-A76 without PSCI", Board::Pi5, 0x414FD0B1, false, true, pi5_init,
      "stop" + reboot_tail, spins },
    // Other CPUs fall to the catch-all platform, whose init stops; it
    // knows no peripheral window then and resets through PSCI.
    { "Cortex-A55", Board::Pi3, 0x412FD050, true, false, stopped,
      "Unexpected CPU type" + reboot_tail, psci },
    { "Neoverse N1", Board::Pi3, 0x410FD0C0, true, false, stopped,
      "Unexpected CPU type" + reboot_tail, psci },
    { "the A76's part of another implementer", Board::Pi3, 0x420FD0B0, true, false, stopped,
      "Unexpected CPU type" + reboot_tail, psci },
  };
  Platform_rpi *const rpi = board_platform<Platform_rpi>();
  Platform_rpi5 *const rpi5 = board_platform<Platform_rpi5>();
  ASSERT_NE(rpi, nullptr);
  ASSERT_NE(rpi5, nullptr);
  for (auto const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.cpu << std::hex << ", MIDR 0x" << c.midr);
      Machine m(c.board, c.midr);
      efi = Efi_support(); // no UEFI firmware: the generic UEFI platform declines
      rpi->periph_base = 0;
      firmware_has_psci = c.has_psci;
      smc_function = 0;
      Sim::set_smc_handler(firmware_smc);
      auto r = Ks::run([&] {
        probe_platforms(board_platforms_begin(), board_platforms_end());
        printf("on the board's UART\n");
        fflush(stdout);
        set_console_uart(&Ks::console());
        panic("stop");
      });
      Platform_arm *const took = plat;
      plat = nullptr;
      Sim::set_smc_handler(nullptr);

      EXPECT_EQ(took, c.rpi5 ? static_cast<Platform_arm *>(rpi5) : rpi);
      for (Platform_arm *const *p = board_platforms_begin(); p != board_platforms_end(); ++p)
        if (*p)
          {
            EXPECT_EQ((*p)->probe(), *p == took) << "platform " << p - board_platforms_begin();
          }

      bool const started = c.init.uart != 0;
      EXPECT_EQ(m.uart_out(), started ? "on the board's UART\r\n" : "");
      uint8_t record[28] = {};
      if (started)
        {
          put_le32(record + Kernel_uart::BASE_RATE, c.init.base_rate);
          put_le32(record + Kernel_uart::BAUD, c.init.baud);
          put_le16(record + Kernel_uart::IRQ, c.init.irq);
          record[Kernel_uart::REG_SHIFT] = c.init.reg_shift;
          record[Kernel_uart::ACCESS_TYPE] = Kernel_uart::ACCESS_MMIO;
          put_le64(record + Kernel_uart::REG_BASE, c.init.uart);
          EXPECT_EQ(m.uart_registers(), c.init.registers);
        }
      EXPECT_EQ(std::vector<uint8_t>(kernel_uart, kernel_uart + 28),
                std::vector<uint8_t>(record, record + 28));
      EXPECT_EQ(loader_flags, started ? 0x700000u : 0u);
      if (!c.rpi5)
        {
          EXPECT_EQ(rpi->periph_base, started ? c.init.uart - 0x215040 : 0);
        }

      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.outcome, c.reset.outcome);
      EXPECT_EQ(Ks::lf(r.out), c.console);
      EXPECT_EQ(smc_function, c.reset.smc);
      if (m.pi)
        {
          EXPECT_EQ(m.pi->watchdog.wdog, c.reset.wdog);
          EXPECT_EQ(m.pi->watchdog.rstc, c.reset.rstc);
        }
    }
}

} // namespace
