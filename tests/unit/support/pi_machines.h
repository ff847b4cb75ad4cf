// The Raspberry Pi boards as their platforms see them, on the simulated
// machine: the Pi 3 and Pi 4 (mailbox, mini UART, watchdog in the
// peripheral window) and the Pi 5 (its PL011, a device tree in x0). Each
// resets the machine; one at a time.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "dt_fixture.h"
#include "kernel_options.h"
#include "phys.h"
#include "rpi/platform_rpi.h"
#include "rpi/platform_rpi5.h"
#include "sim_machine.h"
#include "sim_mailbox_buffer.h"
#include "sim_mini_uart.h"
#include "sim_pl011.h"
#include "sim_pm_watchdog.h"
#include "sim_serial_line.h"
#include "sim_vc_mailbox.h"

namespace Ks {

constexpr uint64_t PI3_PERIPH = 0x3F000000;
constexpr uint64_t PI4_PERIPH = 0xFE000000;
constexpr uint64_t REQUEST = 0x7FF00; // the mailbox request buffer
constexpr uint64_t DTB_BASE = 0x2000000;

// The far end of a UART: what the console sent.
struct Capture_line : Sim::Serial_line
{
  int receive() override { return -1; }
  void transmit(uint8_t c) override { out += char(c); }
  std::string out;
};

// A Pi 3 or Pi 4: the mailbox, the mini UART and the watchdog in the
// peripheral window, RAM for the request buffer.
struct Pi_machine
{
  explicit Pi_machine(uint64_t midr, uint64_t periph = PI3_PERIPH)
      : mailbox(periph), uart(periph + Sim::Mini_uart::PERIPH_OFFSET, &line), watchdog(periph)
  {
    Sim::reset();
    Sim::set_sysreg(Arch::Sysreg::midr, midr);
    Sim::add_ram(0, 0x100000);
    Sim::add_device(&mailbox);
    Sim::add_device(&uart);
    Sim::add_device(&watchdog);
    Sim::set_mailbox_buffer(REQUEST);
    memset(kernel_uart, 0, sizeof kernel_uart);
    loader_flags = 0;
    rpi.periph_base = periph;
  }

  Capture_line line;
  Sim::Vc_mailbox mailbox;
  Sim::Mini_uart uart;
  Sim::Pm_watchdog watchdog;
  Platform_rpi rpi;
};

// A Pi 5 entered by a plain start: x0 holds the tree's address (0: none).
struct Pi5_machine
{
  explicit Pi5_machine(char const *dtb = nullptr) : uart(Platform_rpi5::UART_BASE, &line)
  {
    Sim::reset();
    Sim::set_sysreg(Arch::Sysreg::midr, 0x414FD0B1);
    Sim::add_ram(0, 0x100000);
    Sim::add_ram(DTB_BASE, 0x10000);
    Sim::add_device(&uart);
    memset(kernel_uart, 0, sizeof kernel_uart);
    loader_flags = 0;
    boot_args[0] = 0;
    if (dtb)
      {
        blob = Ks::read_dtb(dtb);
        EXPECT_FALSE(blob.empty()) << dtb;
        memcpy(phys_map(DTB_BASE, blob.size()), blob.data(), blob.size());
        boot_args[0] = DTB_BASE;
      }
  }
  ~Pi5_machine() { boot_args[0] = 0; }

  Capture_line line;
  Sim::Pl011 uart;
  std::vector<uint8_t> blob;
  Platform_rpi5 rpi5;
};

} // namespace Ks
