/*
 * Runs a Cortex-A76 board from its device tree: init fills the kernel's UART record and starts the
 * console, and the tree then supplies RAM, reservations and the CPU release address. The tree's
 * address reaches dt in add_internal_modules, so that has to run before the memory setup, the
 * memory hook and the kernel options, which all consult dt.
 */
#include "rpi/platform_rpi5.h"

#include "ARCH-arm64/arch.h"
#include "ARCH-arm64/mmio_register_block.h"
#include "bytes.h"
#include "console.h"
#include "console_uart_module.h"
#include "kernel_options.h"
#include "module_info_record.h"
#include "phys.h"
#include "platform/kernel_uart_record.h"
#include "uart_pl011.h"

namespace {

// The console lives for the whole run; init sets it up.
Mmio_register_block uart_regs(Platform_rpi5::UART_BASE, 0);
Uart_pl011 uart(0);

} // namespace

// fdt_module is declared before dt and so is built first; it may only store the address here, not
// use dt.
Platform_rpi5::Platform_rpi5() : fdt_module(&dt) {}

bool Platform_rpi5::probe() { return Arch::cpu_part() == Arch::CORTEX_A76; }

void Platform_rpi5::init()
{
  put_le16(kernel_uart + Kernel_uart::IRQ, 153);
  kernel_uart[Kernel_uart::ACCESS_TYPE] = Kernel_uart::ACCESS_MMIO;
  put_le64(kernel_uart + Kernel_uart::REG_BASE, UART_BASE);
  loader_flags |= Kernel_uart::LOADER_FLAGS;
  console_uart_module.describe(Console_uart_module::Pl011, 4);

  // No base clock: the firmware's baud rate stays.
  uart_regs = Mmio_register_block(UART_BASE, 0);
  uart = Uart_pl011(get_le32(kernel_uart + Kernel_uart::BASE_RATE));
  uart.startup(&uart_regs);
  set_console_uart(&uart);
}

uint64_t Platform_rpi5::boot_fdt() { return boot_args[0]; }

void Platform_rpi5::add_internal_modules(Internal_module_list &list)
{
  dt.init(boot_fdt());
  if (!dt.have_fdt())
    return;
  fdt_module.next = list.first;
  list.first = &fdt_module;
  ++list.count;
}

void Platform_rpi5::Fdt_module::range(uint64_t entry) const
{
  Mbi_module *e = phys_ptr<Mbi_module>(entry);
  uint64_t start = 0, end = 0;
  if (dt->have_fdt())
    {
      // The end is exclusive, unlike a Region's; without a tree both stay 0, an empty range.
      start = phys_of(dt->fdt());
      end = start + dt->total_size();
    }
  e->mod_start = start;
  e->mod_end = end;
}

void Platform_rpi5::setup_memory_map()
{
  dt.check_have_fdt();
  dt.setup_memory();
  memory_from_tree = true;
}

void Platform_rpi5::post_memory_hook()
{
  // With RAM from "-mem=" the tree still goes to the root task, and what
  // it reserves is still the firmware's.
  if (!memory_from_tree && dt.have_fdt())
    dt.reserve_memory();
}

void Platform_rpi5::setup_kernel_options(Kernel_options *lko)
{
  if (dt.have_fdt())
    {
      uint64_t const a = dt.cpu_release_addr();
      // ALL_ONES, not 0, marks a missing release address; that case and a missing tree both fall
      // through to the base class.
      if (a != ALL_ONES)
        {
          put_le64(kopt_bytes(lko, Kopt::CORE_SPIN_ADDR), a);
          return;
        }
    }
  Platform_arm::setup_kernel_options(lko);
}

void Platform_rpi5::reboot() { Arch::smc(Arch::PSCI_SYSTEM_RESET); }
