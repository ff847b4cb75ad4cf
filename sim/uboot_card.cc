#include "uboot_card.h"

#include <libfdt.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "efi_firmware.h"
#include "sim_uefi_firmware.h"

namespace {

// Where the card's environment loads the file.
constexpr uint64_t LOAD_ADDR = 0x8000000;
// What U-Boot keeps at the top of the first RAM bank: its relocated code,
// heap, stack and its own tree.
constexpr uint64_t KEPT_AT_TOP = 0x2000000;

} // namespace

namespace Uboot_card {

uint64_t largest_image(uint64_t ram_top)
{
  uint64_t const top = ram_top - KEPT_AT_TOP;
  return top > LOAD_ADDR ? ((top - LOAD_ADDR) / 2) & ~uint64_t(0xfff) : 0;
}

char const *refusal(char const *, uint64_t file_size, uint64_t ram_top)
{
  static std::string message;
  uint64_t const most = largest_image(ram_top);
  if (file_size <= most)
    return nullptr;
  char text[200];
  snprintf(text, sizeof text,
           "Kernstart: EFI/BOOT/BOOTAA64.EFI is %llu bytes; this board starts at most %llu",
           (unsigned long long)file_size, (unsigned long long)most);
  message = text;
  return message.c_str();
}

void keep(uint64_t ram_top)
{
  Sim_uefi_firmware::put(EfiBootServicesCode, ram_top - KEPT_AT_TOP, KEPT_AT_TOP);
  // The firmware's stub and spin table.
  Sim_uefi_firmware::put(EfiReservedMemoryType, 0, 0x1000);
}

uint64_t tree_limit(uint64_t tree_size) { return 0x7f00000 + ((tree_size + 0xfff) & ~0xfffull); }

std::vector<uint8_t> minimal_tree(char const *board)
{
  bool const pi4 = !strcmp(board, "rpi4");
  static char const pi3[] = "raspberrypi,3-model-b\0brcm,bcm2837";
  static char const pi4c[] = "raspberrypi,4-model-b\0brcm,bcm2711";
  std::vector<uint8_t> t(4096);
  void *f = t.data();
  fdt_create(f, int(t.size()));
  fdt_add_reservemap_entry(f, 0, 0x1000);
  fdt_finish_reservemap(f);
  fdt_begin_node(f, "");
  if (pi4)
    fdt_property(f, "compatible", pi4c, sizeof pi4c);
  else
    fdt_property(f, "compatible", pi3, sizeof pi3);
  fdt_property_string(f, "model", pi4 ? "Raspberry Pi 4 Model B" : "Raspberry Pi 3 Model B");
  fdt_property_u32(f, "#address-cells", 1);
  fdt_property_u32(f, "#size-cells", 1);
  fdt_end_node(f);
  fdt_finish(f);
  t.resize(fdt_totalsize(f));
  return t;
}

} // namespace Uboot_card
