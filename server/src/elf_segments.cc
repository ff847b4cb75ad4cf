/*
 * Reads the program headers of an ELF file straight from module memory and hands them one by one
 * to a handler. The walk checks the file header, then the bounds of each entry before decoding it,
 * so handlers get plain values and a last byte that does not wrap. Handlers keep their state in a
 * context derived from the common one and cast back to it. The two queries at the end are such
 * handlers, which return 1 to stop at a match.
 */
#include "elf_segments.h"

#include "bytes.h"
#include "console.h"
#include "format/elf_format.h"
#include "phys.h"

using namespace Elf;

// Types not listed get code 0 plus their access bits, so handlers that test for LOADABLE pass over
// them.
uint32_t segment_kind(uint32_t p_type, uint32_t p_flags)
{
  uint32_t code;
  switch (p_type)
    {
    case PT_LOAD:
      code = Segment_kind::LOAD;
      break;
    case PT_DYNAMIC:
      code = Segment_kind::DYNAMIC;
      break;
    case PT_KIP:
      code = Segment_kind::KIP;
      break;
    case PT_KERNEL_OPTIONS:
      code = Segment_kind::KERNEL_OPTIONS;
      break;
    default:
      code = 0;
      break;
    }
  if (p_flags & PF_R)
    code |= Segment_kind::READ;
  if (p_flags & PF_W)
    code |= Segment_kind::WRITE;
  if (p_flags & PF_X)
    code |= Segment_kind::EXEC;
  return code;
}

int for_each_segment(Segment_handler handler, Program_context *ctx, char const **error,
                     uint64_t *entry)
{
  Module const &m = ctx->module;
  // An end at or below the start counts as an empty module; img is then null, and the size test
  // below returns before it is read.
  uint64_t const size = m.end > m.start ? m.end - m.start : 0;
  uint8_t const *img = size ? phys_ptr<uint8_t const>(m.start, size) : nullptr;

  if (size < MAGIC_SIZE || img[0] != 0x7f || img[1] != 'E' || img[2] != 'L' || img[3] != 'F')
    {
      *error = "no ELF executable";
      return -1;
    }
  // The header's own fields must be there before any of them is read.
  if (size < EHDR_SIZE)
    panic("ELF file %s: header lies outside the module data", module_label(m));
  if (img[EI_CLASS] != ELFCLASS64 || img[EI_DATA] != ELFDATA2LSB
      || get_le16(img + E_MACHINE) != EM_AARCH64)
    {
      *error = "wrong ELF architecture";
      return -1;
    }
  // Stored before the program headers are walked, so the caller has it even if a handler ends the
  // walk early.
  if (entry)
    *entry = get_le64(img + E_ENTRY);

  uint64_t const phoff = get_le64(img + E_PHOFF);
  uint16_t const phentsize = get_le16(img + E_PHENTSIZE);
  uint16_t const phnum = get_le16(img + E_PHNUM);
  // Entries of another size would be read at the wrong places.
  if (phnum && phentsize != PHDR_SIZE)
    panic("ELF file %s: program header size %u is not the ELF64 one (%u)", module_label(m),
          unsigned(phentsize), PHDR_SIZE);
  for (unsigned i = 0; i < phnum; ++i)
    {
      // The first comparison catches a wrapped sum, the second keeps the subtraction from going
      // below zero. In a module of 0x1000 bytes an entry at 0xfe0 has 32 bytes left, fewer than
      // the 56 it needs, and stops the boot.
      uint64_t const at = phoff + uint64_t(i) * phentsize;
      if (at < phoff || at > size || size - at < PHDR_SIZE)
        panic("ELF file %s: program header %u lies outside the module data", module_label(m), i);
      uint8_t const *ph = img + at;
      uint32_t const type = get_le32(ph + P_TYPE);
      if (type == PT_NULL)
        continue;
      Elf_segment const seg = { get_le64(ph + P_OFFSET),
                                get_le64(ph + P_FILESZ),
                                get_le64(ph + P_PADDR),
                                get_le64(ph + P_VADDR),
                                get_le64(ph + P_MEMSZ),
                                get_le64(ph + P_ALIGN),
                                segment_kind(type, get_le32(ph + P_FLAGS)) };
      // Every handler may take the segment's last byte as an address.
      if (seg.memsz && seg.paddr + (seg.memsz - 1) < seg.paddr)
        panic("ELF file %s: segment %u at %lx of %lx bytes runs past the end of the address space",
              module_label(m), i, (unsigned long)seg.paddr, (unsigned long)seg.memsz);
      int r = handler(ctx, seg);
      if (r)
        {
          *error = "";
          return r;
        }
    }
  *error = "";
  return 0;
}

namespace {
struct Search_context : Program_context
{
  uint32_t wanted;
  uint64_t paddr;
  uint64_t memsz;
};

int search_handler(Program_context *c, Elf_segment const &seg)
{
  Search_context *ctx = static_cast<Search_context *>(c);
  if ((seg.kind & Segment_kind::KIND_BYTE) != ctx->wanted)
    return 0;
  ctx->paddr = seg.paddr;
  ctx->memsz = seg.memsz;
  return 1;
}
} // namespace

bool find_segment(Module const &module, uint32_t wanted, uint64_t *paddr, uint64_t *memsz)
{
  Search_context ctx;
  ctx.module = module;
  // LOAD has a zero kind byte, as do unlisted types, so this search cannot tell them apart; it
  // suits the kinds with a non-zero byte.
  ctx.wanted = wanted & Segment_kind::KIND_BYTE;
  ctx.paddr = 0;
  ctx.memsz = 0;
  char const *error;
  // Only 1 means a match: 0 is a walk without one and -1 a rejected header. The outputs are left
  // untouched in both of those cases.
  if (for_each_segment(search_handler, &ctx, &error) != 1)
    return false;
  *paddr = ctx.paddr;
  *memsz = ctx.memsz;
  return true;
}

namespace {
struct Holder_context : Program_context
{
  uint64_t offset;
  uint64_t at;
  uint64_t size;
};

int holder_handler(Program_context *c, Elf_segment const &seg)
{
  Holder_context *ctx = static_cast<Holder_context *>(c);
  if (!(seg.kind & Segment_kind::LOADABLE) || seg.memsz == 0)
    return 0;
  // With begin 0x1000 and memsz 0x100, a range at 0x10f0 of 0x10 bytes just fits: 0xf0 bytes lie
  // before it and 0x10 remain. One byte more and the segment does not hold it.
  uint64_t const begin = seg.paddr + ctx->offset;
  // Compared with what is left of the segment, so that no sum can wrap.
  return ctx->at >= begin && ctx->at - begin <= seg.memsz
         && ctx->size <= seg.memsz - (ctx->at - begin);
}
} // namespace

// A range that spans two adjacent segments is not held, as each is tested alone. The headers are
// read from the module again, so its ELF file must still be intact in memory, even though
// load_program has released that range.
bool loaded_segment_holds(Module const &module, uint64_t offset, uint64_t at, uint64_t size)
{
  Holder_context ctx;
  ctx.module = module;
  ctx.offset = offset;
  ctx.at = at;
  ctx.size = size;
  char const *error;
  return for_each_segment(holder_handler, &ctx, &error) == 1;
}
