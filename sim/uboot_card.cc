#include "uboot_card.h"

#include <stdio.h>
#include <string.h>

#include "efi_firmware.h"
#include "sim_uefi_firmware.h"

namespace {

// What U-Boot keeps at the top of the first RAM bank, measured on QEMU's
// raspi3b and raspi4b (its relocated code, heap, its 16 MiB of stack below
// them, its own tree), from the bank's top: what its memory map gives
// (kept), what its `load` refuses to read over (lmb, a little more), and
// its runtime services code inside it; below them the pools its UEFI
// allocates at bootefi.
struct Kept
{
  uint64_t size, lmb, runtime_code, periph;
};
Kept kept(char const *board)
{
  if (!strcmp(board, "rpi4"))
    return { 0x14CA000, 0x14D2000, 0xC0000, 0xFE000000 };
  return { 0x14AC000, 0x14B4000, 0xB0000, 0x3F000000 };
}

// The card's environment loads the file at the first MiB boundary above
// bootefi's tree copy (at most 0x7f00000 + the tree + 12 KiB), and only when
// U-Boot's `load` would read a byte at the load address + twice the file +
// 1 MiB - 1: the file, the copy U-Boot makes of it and what its UEFI
// allocates on the way must all fit below what U-Boot keeps.
constexpr uint64_t TREE_SIZE = 0x5000; // the larger tree of the two boards
uint64_t load_address() { return (0x7f03000 + TREE_SIZE + 0xfffff) & ~uint64_t(0xfffff); }
uint64_t needed_end(uint64_t file_size) { return load_address() + 2 * file_size + 0xfffff; }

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
  uint64_t const lmb = ram_top - kept(board).lmb;
  uint64_t const room = lmb - load_address() - 0x100000;
  return lmb > load_address() + 0x100000 ? room / 2 : 0;
}

char const *refusal(char const *board, uint64_t file_size, uint64_t ram_top)
{
  if (file_size <= largest_image(board, ram_top))
    return nullptr;
  // The card's own message, as U-Boot's shell prints its numbers.
  static char text[400];
  snprintf(text, sizeof text,
           "Kernstart card: EFI/BOOT/BOOTAA64.EFI is too large for this board: its 0x%llx bytes "
           "at 0x%llx and the copy U-Boot makes to start it need the RAM up to 0x%llx, which "
           "U-Boot keeps or the board lacks. Not loaded.",
           (unsigned long long)file_size, (unsigned long long)load_address(),
           (unsigned long long)needed_end(file_size));
  return text;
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
