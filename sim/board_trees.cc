/*
 * Builds a small flattened device tree for a named Raspberry Pi with libfdt's sequential-write
 * calls. Those calls depend on their order: create, reserve map, nodes, finish. The strings come
 * from tree_boards.
 */
#include "board_trees.h"

#include <libfdt.h>
#include <string.h>

namespace {

struct Tree_board
{
  char const *name;
  char const *compatible; // NUL-separated, as the property holds it
  unsigned compatible_size;
  char const *model;
};

// sizeof counts the inner NUL and the closing one, so the property keeps both strings whole.
#define KS_COMPATIBLE(s) s, sizeof(s)
Tree_board const tree_boards[] = {
  { "rpi3", KS_COMPATIBLE("raspberrypi,3-model-b\0brcm,bcm2837"), "Raspberry Pi 3 Model B" },
  { "rpi4", KS_COMPATIBLE("raspberrypi,4-model-b\0brcm,bcm2711"), "Raspberry Pi 4 Model B" },
  { "rpi5", KS_COMPATIBLE("raspberrypi,5-model-b\0brcm,bcm2712"), "Raspberry Pi 5 Model B" },
};
#undef KS_COMPATIBLE

} // namespace

std::vector<uint8_t> board_tree(char const *board)
{
  // A name that matches no entry falls back to the first, rpi3.
  Tree_board const *b = &tree_boards[0];
  for (Tree_board const &t : tree_boards)
    if (!strcmp(t.name, board))
      b = &t;
  bool const pi5 = !strcmp(b->name, "rpi5");
  std::vector<uint8_t> t(4096);
  void *f = t.data();
  fdt_create(f, int(t.size()));
  fdt_add_reservemap_entry(f, 0, 0x1000);
  fdt_finish_reservemap(f);
  fdt_begin_node(f, "");
  fdt_property(f, "compatible", b->compatible, int(b->compatible_size));
  fdt_property_string(f, "model", b->model);
  fdt_property_u32(f, "#address-cells", pi5 ? 2 : 1);
  fdt_property_u32(f, "#size-cells", pi5 ? 2 : 1);
  if (pi5)
    {
      fdt_begin_node(f, "memory@0");
      fdt_property_string(f, "device_type", "memory");
      // Two cells each for address and size: 0x3f800000 bytes at 0, then 0xbc000000 bytes at
      // 0x40000000, which leaves out the 8 MiB just below 1 GiB.
      fdt32_t const reg[] = { cpu_to_fdt32(0), cpu_to_fdt32(0),
                              cpu_to_fdt32(0), cpu_to_fdt32(0x3f800000),
                              cpu_to_fdt32(0), cpu_to_fdt32(0x40000000),
                              cpu_to_fdt32(0), cpu_to_fdt32(0xbc000000) };
      fdt_property(f, "reg", reg, sizeof reg);
      fdt_end_node(f);
    }
  fdt_end_node(f);
  fdt_finish(f);
  // fdt_finish has set the total size to the bytes in use, so the spare part of the 4096 is cut
  // off.
  t.resize(fdt_totalsize(f));
  return t;
}
