/*
 * Copies the loadable segments of an ELF module to their physical addresses plus an offset, zeroes
 * what the file does not fill, and returns the entry address moved by the same offset.
 * load_program passes copy_handler to for_each_segment, with the module and the offset in a
 * Copy_context. Afterwards the module's own memory is taken out of regions_list, so its ELF data
 * must not be read again.
 */
#include <stdio.h>
#include <string.h>

#include "console.h"
#include "dump_ram.h"
#include "elf_loader.h"
#include "elf_segments.h"
#include "phys.h"

namespace {
struct Copy_context : Program_context
{
  uint64_t offset;
};

// Word moves in blocks of eight words when both sides allow them.
void copy_segment(void *dst, void const *src, uint64_t n)
{
  // The OR has a low bit set if either address is not a multiple of 8: 0x1000 and 0x2004 leave 4
  // and take memcpy.
  if (((uintptr_t(dst) | uintptr_t(src)) & 7) != 0)
    {
      memcpy(dst, src, n);
      return;
    }
  uint64_t *d = static_cast<uint64_t *>(dst);
  uint64_t const *s = static_cast<uint64_t const *>(src);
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

int copy_handler(Program_context *c, uint64_t p_offset, uint64_t filesz, uint64_t paddr, uint64_t,
                 uint64_t memsz, uint64_t, uint32_t kind)
{
  Copy_context *ctx = static_cast<Copy_context *>(c);
  Module const &m = ctx->module;
  if (!(kind & Segment_kind::LOADABLE) || memsz == 0)
    return 0;

  uint64_t const dst = paddr + ctx->offset;
  // Region ends are inclusive, hence the - 1; a memsz of 0, which returned above, would put the
  // end before the start.
  if (!ram_list.find_containing(Region(dst, dst + memsz - 1)))
    {
      put_line("To be loaded binary region is out of memory region.");
      printf(" Binary region: %lx - %lx\n", (unsigned long)dst, (unsigned long)(dst + memsz));
      dump_ram(false);
      panic("Binary outside memory");
    }

  // The file bytes come from the module and must not spill over the segment.
  uint64_t const size = m.end - m.start;
  // Subtracting after the first test avoids the sum p_offset + filesz, which could wrap. With size
  // 0x1000 and p_offset 0xf00, a filesz of 0x200 exceeds the 0x100 bytes left and stops the boot.
  if (p_offset > size || size - p_offset < filesz)
    panic("ELF file %s: segment file bytes %lx - %lx lie outside the module data",
          program_region_name(m), (unsigned long)p_offset, (unsigned long)(p_offset + filesz));
  if (filesz > memsz)
    panic("ELF file %s: segment file size %lx exceeds its memory size %lx", program_region_name(m),
          (unsigned long)filesz, (unsigned long)memsz);

  uint8_t *d = static_cast<uint8_t *>(phys_map(dst, memsz));
  if (filesz)
    copy_segment(d, phys_map(m.start + p_offset, filesz), filesz);
  if (memsz > filesz)
    memset(d + filesz, 0, memsz - filesz);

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
      // A downward move is a wrapped unsigned offset: 0xfffffffffffff000 prints as -0x1000.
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
  uint64_t const page_end = (module.end + 0xfff) & ~uint64_t(0xfff);
  // A module end of 0x5234 first removes everything up to 0x5fff; if that fails, only the module's
  // own bytes up to 0x5233 are tried.
  if (!regions_list.sub(Region(module.start, page_end - 1)))
    regions_list.sub(Region(module.start, module.end - 1));

  return entry + offset;
}
