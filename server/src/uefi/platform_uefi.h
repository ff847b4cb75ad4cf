// Any other 64-bit Arm machine with standard UEFI firmware (QEMU's virt
// machine under edk2, Arm servers and virtual machines): RAM and what the
// firmware uses from the UEFI memory map, the kernel's console UART from
// the ACPI serial console table (SPCR) or the published device tree's
// stdout-path, the frame buffer from the graphics protocol. Boot services
// are left right before the kernel is entered; the kernel finds the
// firmware's final memory map in the ".uefi-memmap" module.
#pragma once

#include "ARCH-arm64/platform.h"
#include "boot_modules_image_mode.h"
#include "dt.h"
#include "internal_module.h"

class Platform_uefi : public Platform_arm, public Boot_modules_image_mode
{
public:
  Platform_uefi() : memmap_module(this) {}

  // The SoCs whose name at a device tree's root makes the machine a
  // Raspberry Pi, which this platform turns down.
  static char const *const PI_SOCS[5];

  void init() override;
  void setup_memory_map() override;
  Boot_modules *modules() override { return this; }
  // Started by UEFI firmware that describes the machine (ACPI or a device
  // tree), and the machine is no Raspberry Pi.
  bool probe() override;
  void reboot() override;
  void add_internal_modules(Internal_module_list &list) override;
  // Leaves boot services, then enters the kernel as the plain start does.
  void boot_kernel(uint64_t entry) override;
  uint64_t construct_mbi(uint64_t mod_addr, Internal_module_list const &list) override;
  // No Raspberry Pi: the kernel is told so.
  char const *kip_name() const override { return "uefi"; }

  // The ".uefi-memmap" module: a 32-byte header (system table address, map
  // size, descriptor size, descriptor version, all u64), then the
  // descriptors of the memory map that boot services were left with.
  // Room for 2730 descriptors of 48 bytes or 2047 of 64: the maps of
  // large servers, with room for what the firmware adds while leaving.
  static constexpr uint64_t MEMMAP_SIZE = 0x20000;
  enum : unsigned
  {
    MEMMAP_SYSTEM_TABLE = 0x00,
    MEMMAP_MAP_SIZE = 0x08,
    MEMMAP_DESC_SIZE = 0x10,
    MEMMAP_DESC_VERSION = 0x18,
    MEMMAP_DESCRIPTORS = 0x20,
  };

private:
  class Memmap_module : public Internal_module
  {
  public:
    explicit Memmap_module(Platform_uefi const *p) : platform(p) { name = ".uefi-memmap"; }
    void range(uint64_t entry) const override;

  private:
    Platform_uefi const *platform;
  };

  Memmap_module memmap_module;
  uint64_t memmap_block = 0;
  Dt dt;
  char const *console_source = nullptr; // where the console UART came from
  bool psci_hvc = false;                // PSCI through hvc instead of smc
};
