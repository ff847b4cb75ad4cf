#include "rpi/platform_rpi.h"

#include <stdio.h>

#include "ARCH-arm64/arch.h"
#include "ARCH-arm64/mmio_register_block.h"
#include "bytes.h"
#include "console.h"
#include "console_uart_module.h"
#include "firmware.h"
#include "kernel_options.h"
#include "platform/kernel_uart_record.h"
#include "region.h"
#include "rpi/bcm2835_rng.h"
#include "rpi/board_revision.h"
#include "rpi/pm_watchdog.h"
#include "rpi/vc_mailbox.h"
#include "uart_16550.h"

namespace {

constexpr uint32_t CONSOLE_BAUD = 115200;
// The interrupt enable value the mini UART is started with.
constexpr uint8_t MINI_UART_IER = 0x08;

// The console lives for the whole run; init sets it up for the board found.
Mmio_register_block uart_regs(0, 0);
Uart_16550 uart(0, 0, MINI_UART_IER, 0);

void add_ram(uint64_t begin, uint64_t end)
{
  mem_manager.ram->add(Region(begin, end, ".ram", Region::Ram, 0), false);
}

} // namespace

bool Platform_rpi::probe() { return Arch::cpu_part() != Arch::CORTEX_A76; }

void Platform_rpi::init()
{
  uint64_t uart_base;
  uint32_t base_rate;
  uint16_t irq;
  switch (Arch::cpu_part())
    {
    case Arch::CORTEX_A53:
      periph_base = PI3_PERIPH_BASE;
      base_rate = 31250000;
      irq = 29;
      break;
    case Arch::CORTEX_A72:
      periph_base = 0xFE000000;
      base_rate = 62500000;
      irq = 125;
      break;
    default:
      panic("Unexpected CPU type");
    }
  uart_base = periph_base + MINI_UART;

  put_le32(kernel_uart + Kernel_uart::BASE_RATE, base_rate);
  put_le32(kernel_uart + Kernel_uart::BAUD, CONSOLE_BAUD);
  put_le16(kernel_uart + Kernel_uart::IRQ, irq);
  kernel_uart[Kernel_uart::REG_SHIFT] = 2;
  kernel_uart[Kernel_uart::ACCESS_TYPE] = Kernel_uart::ACCESS_MMIO;
  put_le64(kernel_uart + Kernel_uart::REG_BASE, uart_base);
  loader_flags |= Kernel_uart::LOADER_FLAGS;
  // Its registers are 32 bits wide, one every 4 bytes.
  console_uart_module.describe(Console_uart_module::Mini_uart, 4);

  uart = Uart_16550(get_le32(kernel_uart + Kernel_uart::BASE_RATE), 0, MINI_UART_IER, 0);
  uart_regs = Mmio_register_block(get_le64(kernel_uart + Kernel_uart::REG_BASE),
                                  kernel_uart[Kernel_uart::REG_SHIFT]);
  uart.startup(&uart_regs);
  uart.change_mode(3, get_le32(kernel_uart + Kernel_uart::BAUD));
  set_console_uart(&uart);
}

bool Platform_rpi::mbox_call(Mailbox_request const &request)
{
  uint64_t const periph = request.periph_base();
  uint64_t const msg = request.message();

  // The VideoCore reads the message from memory, not from our cache.
  Arch::dsb();
  Arch::clean_dcache_range(msg, Mailbox_request::MESSAGE_SIZE);
  Arch::dsb();
  Mmio_register_block const regs(periph, 0);
  Vc_mailbox const mbox(regs);
  uint32_t const posted = uint32_t(msg) | MBOX_PROPERTY_CHANNEL;
  mbox.post(posted);
  Arch::dsb();

  // The answer comes back on mailbox 0 as the same value.
  uint32_t answer;
  do
    {
      Arch::dsb();
      answer = mbox.take();
    }
  while (answer != posted);

  Arch::dsb();
  Arch::inval_dcache_range(msg, Mailbox_request::MESSAGE_SIZE);
  Arch::dsb();
  return request.word(Mailbox_request::CODE) == Mailbox_request::SUCCESS;
}

void Platform_rpi::setup_memory_map()
{
  Mailbox_request const req(mailbox_request_buffer());

  req.prepare(periph_base, Mailbox_request::TAG_ARM_MEMORY);
  bool const have_ram = mbox_call(req);
  if (!have_ram)
    put_line("Failed to query VC for RAM info");
  uint32_t const ram_base = req.word(Mailbox_request::VALUE0);
  uint32_t const ram_size = req.word(Mailbox_request::VALUE1);

  req.prepare(periph_base, Mailbox_request::TAG_BOARD_REVISION);
  if (!mbox_call(req))
    put_line("Failed to query VC for board info");
  uint32_t const rev = req.word(Mailbox_request::VALUE0);

  // A failed answer holds no RAM: taking its values would claim the whole
  // 32-bit space as RAM.
  if (have_ram)
    add_ram(ram_base, uint32_t(ram_base + ram_size - 1));

  // The RAM above the VideoCore's share, from the board's memory size.
  uint64_t const high = Board_revision::board_rev(rev) == 4 ? 0x4C000000 : 0x40200000;
  switch (board_memory_mb(rev))
    {
    case 8192:
      add_ram(high, 0xFBFFFFFF);
      add_ram(0x100000000, 0x1FFFFFFFF);
      break;
    case 4096:
      add_ram(high, 0xFBFFFFFF);
      break;
    case 2048:
      add_ram(high, 0x7FFFFFFF);
      break;
    default:
      break;
    }

  // The firmware's spin table for the secondary CPUs is in the first page.
  mem_manager.regions->add(Region(0x0, 0xFFF, ".mpspin", Region::Arch, 0), false);

  using namespace Board_revision;
  if (is_new_style(rev))
    {
      printf("  Raspberry Pi Model %s, Rev 1.%d, %dMB, SoC %s [%x]\n", board_model_name(rev),
             int(board_rev(rev)), int(board_memory_mb(rev)), soc_name(rev), unsigned(rev));
      printf("  Warranty %s, OTP reading %s, OTP programming %s, Overvoltage %s\n",
             rev & WARRANTY_VOIDED ? "voided" : "intact",
             rev & OTP_READ_DISALLOWED ? "disallowed" : "allowed",
             rev & OTP_PROGRAM_DISALLOWED ? "disallowed" : "allowed",
             rev & OVERVOLTAGE_DISALLOWED ? "disallowed" : "allowed");
    }
  else
    printf("  Raspberry Model 1 %s, Rev %d.%d, %dMB\n", board_model_name(rev),
           int(old_rev_major(rev)), int(old_rev_minor(rev)), int(board_memory_mb(rev)));
}

void Platform_rpi::reboot()
{
  if (!periph_base)
    {
      // Stopped before the board was known: there is no watchdog to write to.
      if (firmware().reset)
        firmware().reset();
      Arch::smc(Arch::PSCI_SYSTEM_RESET);
      Arch::halt();
    }
  // The watchdog with the shortest timeout, then a full reset on expiry.
  Mmio_register_block const regs(periph_base, 0);
  Pm_watchdog(regs).reset_soon();
  Arch::halt();
}

Platform_arm::Rng Platform_rpi::read_hardware_rng(uint8_t *out, unsigned n)
{
  if (periph_base != PI3_PERIPH_BASE)
    return Rng::Absent;
  Mmio_register_block const regs(periph_base + RNG, 0);
  return bcm2835_rng_read(regs, out, n) ? Rng::Filled : Rng::Failed;
}
