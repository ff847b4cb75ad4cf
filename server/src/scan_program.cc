/*
 * Decides where one program's segments go and reserves them, in two walks over the same segments.
 * The first gathers the address span, the largest alignment and whether the program must and can
 * move; from that scan_program works out one offset, 0 if the program stays. The second adds each
 * loadable segment, shifted by that offset, to regions_list and panics on an overlap.
 */
#include <stdio.h>
#include <string.h>

#include "attribute_block.h"
#include "console.h"
#include "elf_loader.h"
#include "elf_segments.h"

namespace {
struct Layout_context : Program_context
{
  uint64_t lowest;
  uint64_t highest;
  uint64_t largest_align;
  bool has_dynamic;
  bool must_move;
};

int layout_handler(Program_context *c, uint64_t, uint64_t, uint64_t paddr, uint64_t, uint64_t memsz,
                   uint64_t align, uint32_t kind)
{
  Layout_context *ctx = static_cast<Layout_context *>(c);
  // An empty segment has no last byte: paddr + 0 - 1 would lie before it.
  if (memsz == 0)
    return 0;
  if ((kind & Segment_kind::KIND_BYTE) == Segment_kind::DYNAMIC)
    ctx->has_dynamic = true;
  if (kind & Segment_kind::LOADABLE)
    {
      uint64_t const last = paddr + memsz - 1;
      if (paddr < ctx->lowest)
        ctx->lowest = paddr;
      if (last > ctx->highest)
        ctx->highest = last;
      if (align > ctx->largest_align)
        ctx->largest_align = align;
      // One segment outside RAM or on an obstacle is enough to ask for a move of the whole
      // program, since all segments share one offset.
      Region const seg(paddr, last);
      if (!ram_list.find_containing(seg) || find_obstacle(seg))
        ctx->must_move = true;
    }
  return 0;
}

struct Reserve_context : Program_context
{
  Region::Type type;
  uint64_t offset;
};

int reserve_handler(Program_context *c, uint64_t, uint64_t, uint64_t paddr, uint64_t,
                    uint64_t memsz, uint64_t, uint32_t kind)
{
  Reserve_context *ctx = static_cast<Reserve_context *>(c);
  if (!(kind & Segment_kind::LOADABLE) || memsz == 0)
    return 0;
  Region const r
      = Region::start_size(paddr + ctx->offset, memsz, program_region_name(ctx->module), ctx->type,
                           ctx->type == Region::Root ? 7 : 0, ctx->type != Region::Kern);
  if (Region const *o = find_obstacle(r))
    {
      printf("  New region for list %s:\t", regions_list.name());
      r.print();
      printf("  overlaps with:         \t");
      o->print();
      regions_list.dump();
      panic("region overlap");
    }
  // Boot modules in the way are packed elsewhere later.
  regions_list.add_exact(r, true);
  return 0;
}

unsigned log2_floor(uint64_t v)
{
  // 0x200000 gives 21; 0 and 1 both give 0.
  unsigned e = 0;
  while (v >>= 1)
    ++e;
  return e;
}
} // namespace

void scan_program(Module const &module, Region::Type type, uint64_t *offset, uint32_t node,
                  uint64_t min_align)
{
  Layout_context layout;
  layout.module = module;
  // With no loadable segment these stay crossed, and the test lowest < highest below rules out a
  // move.
  layout.lowest = ALL_ONES;
  layout.highest = 0;
  // Starting at 1 keeps the modulo below defined when the segments give alignment 0.
  layout.largest_align = 1;
  layout.has_dynamic = false;
  layout.must_move = false;

  // Only the first "reloc" entry counts.
  Attribute reloc;
  if (find_attribute(module.attributes, "reloc", &reloc))
    layout.must_move = reloc.value_len != 0;

  printf("  Scanning %s\n", module.name ? module.name : "(null)");

  char const *error;
  if (for_each_segment(layout_handler, &layout, &error))
    panic("\nCould not gather load section infos (%s)", error);

  uint64_t off = 0;
  if (layout.must_move && layout.has_dynamic && layout.lowest < layout.highest)
    {
      uint64_t align = layout.largest_align;
      if (align < min_align)
        align = 0x200000;
      // Rounding down keeps each segment's position relative to the alignment: lowest 0x1234000
      // with align 0x200000 gives base 0x1200000, and a target of 0x40000000 puts that segment at
      // 0x40034000. With a target below base the offset wraps, and adding it wraps back.
      uint64_t const base = layout.lowest - layout.lowest % align;
      uint64_t const size = layout.highest + 1 - base;
      uint64_t const target = mem_manager.find_free_ram(size, 0, ALL_ONES, log2_floor(align), node);
      if (!target)
        panic("Not enough free memory to load binary");
      off = target - base;
    }
  *offset = off;

  Reserve_context reserve;
  reserve.module = module;
  reserve.type = type;
  reserve.offset = off;
  if (for_each_segment(reserve_handler, &reserve, &error))
    panic("\n\nThis is an invalid binary, fix it (%s).", error);
}
