#include "uefi/platform_uefi.h"

#include <stdio.h>
#include <string.h>

#include "ARCH-arm64/arch.h"
#include "bytes.h"
#include "console.h"
#include "console_uart_module.h"
#include "firmware.h"
#include "kernel_options.h"
#include "module_info_record.h"
#include "phys.h"
#include "platform/kernel_uart_record.h"
#include "root_block.h"
#include "uefi/acpi_tables.h"
#include "uefi/efi_support.h"
#include "uefi/measured_boot.h"
#include "uefi/serial_console.h"

namespace {

// The OEM ID of the Raspberry Pi's own UEFI firmware in its ACPI tables.
char const PI_ACPI_OEM[] = "RPIFDN";

// The fixed ACPI description table's Arm boot flags: PSCI through hvc.
constexpr unsigned FADT_ARM_BOOT_FLAGS = 129;
constexpr uint16_t PSCI_USE_HVC = 0x2;

Serial_console console;

} // namespace

// Defined here, not inline in the class: the image's start-up code applies
// only relative relocations, which a unique inline object does not get.
char const *const Platform_uefi::PI_SOCS[5]
    = { "brcm,bcm2835", "brcm,bcm2836", "brcm,bcm2837", "brcm,bcm2711", "brcm,bcm2712" };

bool Platform_uefi::probe()
{
  if (!efi.system_table)
    return false;
  uint64_t const fdt = efi.device_tree();
  dt.init(fdt);
  if (dt.have_fdt())
    for (char const *soc : PI_SOCS)
      if (dt.node_by_path("/").has_prop_string("compatible", soc))
        return false;
  if (efi.rsdp && Acpi::oem_is(efi.rsdp, PI_ACPI_OEM))
    return false;
  return dt.have_fdt() || efi.rsdp;
}

void Platform_uefi::init()
{
  // The firmware console stays the loader's while boot services run; the
  // kernel gets the UART that the firmware describes for an OS.
  uint64_t const spcr = efi.rsdp ? Acpi::find_table(efi.rsdp, "SPCR") : 0;
  if (spcr && console.from_spcr(spcr, Acpi::table_length(spcr)))
    console_source = "SPCR";
  if (!console_source && dt.have_fdt())
    {
      console = Serial_console();
      if (console.from_dt(dt))
        console_source = "stdout-path";
    }
  if (!console_source)
    {
      console = Serial_console();
      console_uart_module.describe(Console_uart_module::None, 0);
    }
  else
    {
      console.fill_record(kernel_uart);
      loader_flags |= Kernel_uart::LOADER_FLAGS;
      console_uart_module.describe(console.module_kind(), console.access_width);
    }

  // Once boot services are gone, PSCI resets the machine, through the call
  // the firmware says.
  uint64_t const fadt = efi.rsdp ? Acpi::find_table(efi.rsdp, "FACP") : 0;
  if (fadt && Acpi::table_length(fadt) >= FADT_ARM_BOOT_FLAGS + 2)
    psci_hvc
        = get_le16(phys_ptr<uint8_t const>(fadt, FADT_ARM_BOOT_FLAGS + 2) + FADT_ARM_BOOT_FLAGS)
          & PSCI_USE_HVC;
  else if (dt.have_fdt())
    {
      Dt::Node const psci = dt.node_by_compatible("arm,psci-1.0");
      Dt::Node const any = psci.is_valid() ? psci : dt.node_by_compatible("arm,psci-0.2");
      char const *method = any.is_valid() ? any.get_prop_str("method") : nullptr;
      psci_hvc = method && !strcmp(method, "hvc");
    }

  efi.query_gop_mode();
}

void Platform_uefi::setup_memory_map()
{
  efi.setup_efi_memory_map();
  if (console_source)
    printf("  UEFI machine, console UART %s at %lx, irq %u (%s)\n", console.kind_name(),
           (unsigned long)console.base, unsigned(console.irq), console_source);
  else
    printf("  WARNING: UEFI machine without a serial console for the kernel"
           " (no SPCR table, no stdout-path)\n");
}

void Platform_uefi::add_internal_modules(Internal_module_list &list)
{
  memmap_module.next = list.first;
  list.first = &memmap_module;
  ++list.count;
}

void Platform_uefi::Memmap_module::range(uint64_t entry) const
{
  Mbi_module *e = phys_ptr<Mbi_module>(entry);
  e->mod_start = platform->memmap_block;
  e->mod_end = platform->memmap_block ? platform->memmap_block + MEMMAP_SIZE : 0;
}

uint64_t Platform_uefi::construct_mbi(uint64_t mod_addr, Internal_module_list const &list)
{
  // The final memory map is known only when boot services are left; its
  // room is taken now, before the record lists it.
  memmap_block = take_root_block(MEMMAP_SIZE, ".uefi-memmap");
  if (!memmap_block)
    panic("fatal: no room for the UEFI memory map: %lu bytes\n", (unsigned long)MEMMAP_SIZE);
  uint64_t const mbi = Boot_modules_image_mode::construct_mbi(mod_addr, list);
  efi.setup_vbe_info(phys_ptr<q7util_q7mod_info>(mbi));
  return mbi;
}

void Platform_uefi::boot_kernel(uint64_t entry)
{
  uint8_t *const block = phys_ptr<uint8_t>(memmap_block, MEMMAP_SIZE);
  Efi_support::Final_memory_map final;
  efi.exit_boot_services(block + MEMMAP_DESCRIPTORS, MEMMAP_SIZE - MEMMAP_DESCRIPTORS, &final,
                         "the .uefi-memmap module");
  Measured_boot::after_exit_boot_services();
  put_le64(block + MEMMAP_SYSTEM_TABLE, phys_of(efi.system_table));
  put_le64(block + MEMMAP_MAP_SIZE, final.size);
  put_le64(block + MEMMAP_DESC_SIZE, final.desc_size);
  put_le64(block + MEMMAP_DESC_VERSION, final.version);
  Platform_arm::boot_kernel(entry);
}

void Platform_uefi::reboot()
{
  if (firmware().reset)
    firmware().reset();
  if (psci_hvc)
    Arch::hvc(Arch::PSCI_SYSTEM_RESET);
  else
    Arch::smc(Arch::PSCI_SYSTEM_RESET);
}
