/*
 * Places ELF programs in memory in two stages that share the regions list and a load offset.
 * Scanning walks the segments once to find their span and whether they can stay at their link
 * addresses, settles the offset, then walks them again to reserve the shifted ranges. Loading must
 * get that same offset: it copies each segment and looks up the reservation by the shifted
 * address, stopping the boot if there is none. The module's own memory is given back only after
 * the last segment has been copied out of it.
 */
#include "elf_loader.h"

#include <stdio.h>
#include <string.h>

#include "ARCH-arm64/platform.h"
#include "attribute_block.h"
#include "boot_modules_image_mode.h"
#include "console.h"
#include "elf_segments.h"
#include "loader_image.h"
#include "phys.h"
#include "region.h"

namespace {
// Filled by the first walk of scan_program: the span of the loadable segments at their link
// addresses, where highest is the last byte and not one past it.
struct Layout_context : Program_context
{
  uint64_t lowest;
  uint64_t highest;
  uint64_t largest_align;
  bool has_dynamic;
  bool must_move;
};

int layout_handler(Program_context *c, Elf_segment const &seg)
{
  Layout_context *ctx = static_cast<Layout_context *>(c);
  // An empty segment has no last byte; the subtraction below would give an address before its
  // start.
  if (seg.memsz == 0)
    return 0;
  if ((seg.kind & Segment_kind::KIND_BYTE) == Segment_kind::DYNAMIC)
    ctx->has_dynamic = true;
  if (seg.kind & Segment_kind::LOADABLE)
    {
      uint64_t const last = seg.paddr + seg.memsz - 1;
      if (seg.paddr < ctx->lowest)
        ctx->lowest = seg.paddr;
      if (last > ctx->highest)
        ctx->highest = last;
      if (seg.align > ctx->largest_align)
        ctx->largest_align = seg.align;
      // One segment that lies outside a single RAM region or meets an obstacle is enough to move
      // the whole program, since all segments share one offset.
      Region const range(seg.paddr, last);
      if (!ram_list.find_containing(range) || find_obstacle(range))
        ctx->must_move = true;
    }
  return 0;
}

struct Reserve_context : Program_context
{
  Region::Type type;
  uint64_t offset;
};

// Runs once the offset is settled. Segments reserved earlier in the same walk are in the list too,
// so two overlapping segments of one program also end in the panic.
int reserve_handler(Program_context *c, Elf_segment const &seg)
{
  Reserve_context *ctx = static_cast<Reserve_context *>(c);
  if (!(seg.kind & Segment_kind::LOADABLE) || seg.memsz == 0)
    return 0;
  Region const r
      = Region::start_size(seg.paddr + ctx->offset, seg.memsz, program_region_name(ctx->module),
                           ctx->type, ctx->type == Region::Root ? 7 : 0, ctx->type != Region::Kern);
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

// Position of the highest set bit: 0x200000 gives 21, and both 0 and 1 give 0. A value that is no
// power of two is rounded down.
unsigned log2_floor(uint64_t v)
{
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
  layout.lowest = ALL_ONES;
  layout.highest = 0;
  layout.largest_align = 1;
  layout.has_dynamic = false;
  layout.must_move = false;

  // Only the first "reloc" entry counts.
  Attribute reloc;
  // A non-empty value asks for a move even if the link addresses are free. An empty one decides
  // nothing, because the walk below can still set must_move.
  if (find_attribute(module.attributes, "reloc", &reloc))
    layout.must_move = reloc.value_len != 0;

  printf("  Scanning %s\n", module.name ? module.name : "(null)");

  char const *error;
  if (for_each_segment(layout_handler, &layout, &error))
    panic("\nCould not gather load section infos (%s)", error);

  uint64_t off = 0;
  // Without a dynamic segment the program keeps its link addresses, and a conflict there stops the
  // boot in reserve_handler. With no loadable segment lowest stays above highest, which keeps the
  // size computation from running on the start values.
  if (layout.must_move && layout.has_dynamic && layout.lowest < layout.highest)
    {
      uint64_t align = layout.largest_align;
      if (align < min_align)
        align = 0x200000;
      // Rounding down keeps each segment's position relative to the alignment. With lowest
      // 0x412000, highest 0x4a2fff and align 0x200000, base is 0x400000 and size 0xa3000; a target
      // of 0x40200000 then gives the offset 0x3fe00000. As largest_align starts at 1 and only
      // grows, the modulo never divides by zero.
      uint64_t const base = layout.lowest - layout.lowest % align;
      uint64_t const size = layout.highest + 1 - base;
      uint64_t const target = mem_manager.find_free_ram(size, 0, ALL_ONES, log2_floor(align), node);
      if (!target)
        panic("Not enough free memory to load binary");
      // Wraps when the target lies below base; adding the offset to an address later wraps back to
      // the right place.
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

Region *find_obstacle(Region const &r)
{
  for (Region &c : regions_list)
    {
      if (!c.overlaps(r))
        continue;
      if (c.name() == MODULE_REGION_NAME)
        continue;
      if (c.type() == Region::Boot && c.sub_type() == Region::BOOT_LOAD_OVER)
        continue;
      return &c;
    }
  return nullptr;
}

namespace {
struct Copy_context : Program_context
{
  uint64_t offset;
};

// Word moves in blocks of eight words when both sides allow them.
void copy_segment(void *dst, void const *src, uint64_t n)
{
  // The OR has a low bit set if either address is off an 8-byte boundary, so one test covers both.
  if (((uintptr_t(dst) | uintptr_t(src)) & 7) != 0)
    {
      memcpy(dst, src, n);
      return;
    }
  uint64_t *d = static_cast<uint64_t *>(dst);
  uint64_t const *s = static_cast<uint64_t const *>(src);
  // For 100 bytes this loop moves 64, the next one four words (32 bytes), and the last one the
  // remaining 4 bytes.
  for (; n >= 64; n -= 64, d += 8, s += 8)
    {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = s[3];
      d[4] = s[4];
      d[5] = s[5];
      d[6] = s[6];
      d[7] = s[7];
    }
  for (; n >= 8; n -= 8)
    *d++ = *s++;
  uint8_t *db = reinterpret_cast<uint8_t *>(d);
  uint8_t const *sb = reinterpret_cast<uint8_t const *>(s);
  while (n--)
    *db++ = *sb++;
}

int copy_handler(Program_context *c, Elf_segment const &seg)
{
  Copy_context *ctx = static_cast<Copy_context *>(c);
  Module const &m = ctx->module;
  if (!(seg.kind & Segment_kind::LOADABLE) || seg.memsz == 0)
    return 0;

  uint64_t const dst = seg.paddr + ctx->offset;
  // reserve_handler looks only for obstacles, so a program that could not be moved into RAM is
  // caught here, before anything is written.
  if (!ram_list.find_containing(Region(dst, dst + seg.memsz - 1)))
    {
      put_line("To be loaded binary region is out of memory region.");
      printf(" Binary region: %lx - %lx\n", (unsigned long)dst, (unsigned long)(dst + seg.memsz));
      dump_ram(false);
      panic("Binary outside memory");
    }

  // The file bytes come from the module and must not spill over the segment.
  uint64_t const size = m.end - m.start;
  // Testing the offset first keeps the subtraction from wrapping, and no sum is needed that could
  // overflow. With size 0x1000, offset 0xf00 and filesz 0x200, only 0x100 bytes are left and the
  // boot stops.
  if (seg.offset > size || size - seg.offset < seg.filesz)
    panic("ELF file %s: segment file bytes %lx - %lx lie outside the module data",
          program_region_name(m), (unsigned long)seg.offset,
          (unsigned long)(seg.offset + seg.filesz));
  // A larger file size would make the copy run past the range that was reserved and checked
  // against RAM.
  if (seg.filesz > seg.memsz)
    panic("ELF file %s: segment file size %lx exceeds its memory size %lx", program_region_name(m),
          (unsigned long)seg.filesz, (unsigned long)seg.memsz);

  uint8_t *d = static_cast<uint8_t *>(phys_map(dst, seg.memsz));
  if (seg.filesz)
    copy_segment(d, phys_map(m.start + seg.offset, seg.filesz), seg.filesz);
  if (seg.memsz > seg.filesz)
    memset(d + seg.filesz, 0, seg.memsz - seg.filesz);

  // Region ends are inclusive, so this is a one-byte range at the segment's first address.
  Region *r = regions_list.find(Region(dst, dst));
  if (!r)
    {
      printf("could not find %lx\n", (unsigned long)dst);
      regions_list.dump();
      panic("Oops: region for module not found\n");
    }
  r->name(program_region_name(m));
  return 0;
}
} // namespace

uint64_t load_program(Module const &module, char const *default_name, uint64_t offset)
{
  printf("  Loading ");
  print_program_name(module.name, default_name);
  if (offset)
    {
      // The offset is unsigned but may stand for a move downwards: 0xffffffffffe00000 is printed
      // as -0x200000.
      bool const up = int64_t(offset) > 0;
      printf(" (offset %c0x%lx)", up ? '+' : '-', (unsigned long)(up ? offset : -offset));
    }
  printf("\n");

  Copy_context ctx;
  ctx.module = module;
  ctx.offset = offset;
  char const *error;
  uint64_t entry = 0;
  if (for_each_segment(copy_handler, &ctx, &error, &entry))
    panic("Can't load module (%s)\n", error);

  // The ELF file is not needed any more.
  uint64_t const page_end = align_up(module.end, 0x1000);
  // The rest of the module's last page goes too if the list allows it: an end of 0x5234 is rounded
  // up to 0x6000. If that removal is refused, only the exact bytes are taken out.
  if (!regions_list.sub(Region(module.start, page_end - 1)))
    regions_list.sub(Region(module.start, module.end - 1));

  return entry + offset;
}

Region loader_region()
{
  return Region(plat->loader_to_phys(loader_image_start()),
                plat->loader_to_phys(loader_image_end()) - 1, ".kernstart", Region::Boot, 0, false);
}

void print_program_name(char const *cmdline, char const *default_name)
{
  if (!cmdline)
    {
      printf("%s", default_name);
      return;
    }
  // A path-like name shows its tail.
  size_t len = strcspn(cmdline, " ");
  // A first word of 70 characters is printed from its 15th character on, so the file name at the
  // end of a long path stays visible.
  size_t n = len < 56 ? len : 56;
  printf("%.*s", int(n), cmdline + len - n);
}
