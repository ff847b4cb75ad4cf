#include "uboot_card.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "efi_firmware.h"
#include "sim_uefi_firmware.h"

namespace {

// Where the card's environment loads the file.
constexpr uint64_t LOAD_ADDR = 0x8000000;

// What U-Boot keeps at the top of the first RAM bank, measured on QEMU's
// raspi3b and raspi4b (its relocated code, heap, its 16 MiB of stack below
// them, its own tree), and the runtime services code inside it, both from
// the bank's top; below them the pools its UEFI allocates at bootefi.
struct Kept
{
  uint64_t size, runtime_code, periph;
};
Kept kept(char const *board)
{
  if (!strcmp(board, "rpi4"))
    return { 0x14CA000, 0xC0000, 0xFE000000 };
  return { 0x14AC000, 0xB0000, 0x3F000000 };
}
// The pools, from the lowest: boot services and runtime services data.
struct Pool
{
  uint32_t type;
  uint64_t size;
};
Pool const pools[] = {
  { EfiBootServicesData, 0x5000 }, { EfiRuntimeServicesData, 0x2000 },
  { EfiBootServicesData, 0x1000 }, { EfiRuntimeServicesData, 0x6000 },
  { EfiBootServicesData, 0xB000 },
};
uint64_t pools_size()
{
  uint64_t n = 0;
  for (Pool const &p : pools)
    n += p.size;
  return n;
}

} // namespace

namespace Uboot_card {

uint64_t largest_image(char const *board, uint64_t ram_top)
{
  // The file from the load address up, U-Boot's copy of the image below
  // its pools: both must fit apart.
  uint64_t const top = ram_top - kept(board).size - pools_size();
  return top > LOAD_ADDR ? ((top - LOAD_ADDR) / 2) & ~uint64_t(0xfff) : 0;
}

char const *refusal(char const *board, uint64_t file_size, uint64_t ram_top)
{
  static std::string message;
  uint64_t const most = largest_image(board, ram_top);
  if (file_size <= most)
    return nullptr;
  char text[200];
  snprintf(text, sizeof text,
           "Kernstart: EFI/BOOT/BOOTAA64.EFI is %llu bytes; this board starts at most %llu",
           (unsigned long long)file_size, (unsigned long long)most);
  message = text;
  return message.c_str();
}

void keep(char const *board, uint64_t ram_top)
{
  Kept const k = kept(board);
  Sim_uefi_firmware::put(EfiBootServicesCode, ram_top - k.size, k.size);
  Sim_uefi_firmware::put(EfiRuntimeServicesCode, ram_top - k.runtime_code, 0x10000);
  uint64_t at = ram_top - k.size - pools_size();
  for (Pool const &p : pools)
    {
      Sim_uefi_firmware::put(p.type, at, p.size);
      // The system table in the largest runtime data pool.
      if (p.type == EfiRuntimeServicesData && p.size == 0x6000)
        Sim_uefi_firmware::tables_at(at);
      at += p.size;
    }
  Sim_uefi_firmware::pools_in_map();
  // The firmware's stub and spin table, and the watchdog U-Boot's runtime
  // reset uses.
  Sim_uefi_firmware::put(EfiReservedMemoryType, 0, 0x1000);
  Sim_uefi_firmware::put(EfiMemoryMappedIO, k.periph + 0x100000, 0x1000);
}

uint64_t tree_size(uint64_t totalsize) { return (totalsize + 0x3000 + 0xfff) & ~uint64_t(0xfff); }

uint64_t tree_limit(uint64_t totalsize) { return 0x7f00000 + tree_size(totalsize); }

} // namespace Uboot_card
