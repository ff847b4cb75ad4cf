// Filling a node's KIP for the kernel: the memory descriptors, the entry addresses of the first
// programs, the module information record and the platform's name. A descriptor is two 64-bit
// words: word 0 holds the type in bits 0-3, the sub-type in bits 4-7, the eager flag in bit 8 and
// the first address in bits 10-63; word 1 is the last address with its low 10 bits set. Bit 9
// stays clear.

#include <stdio.h>
#include <string.h>

#include "ARCH-arm64/platform.h"
#include "bytes.h"
#include "console.h"
#include "init_kip.h"
#include "kassert.h"
#include "phys.h"

namespace {
// Descriptor type by region type (Gap, Kern, Pager0, Boot, Root, Arch, Ram,
// Info); 0: the region gets no descriptor.
uint8_t const descriptor_types[8] = { 0, 0x2, 0x3, 0, 0xe, 0xf, 0, 0xd };

uint64_t descriptor_type(Region const &r) { return descriptor_types[r.type() & 7]; }

// Root, Arch and Info descriptors carry the region's sub-type.
bool has_sub_type(Region const &r)
{
  return r.type() == Region::Root || r.type() == Region::Arch || r.type() == Region::Info;
}
} // namespace

void init_kip(q7_kernel_info_t *q7i, boot_info_t *bi, q7util_q7mod_info *mbi, Region_list *ram,
              Region_list *regions)
{
  if ((get_le32(kip_bytes(q7i, Kip::VERSION)) & Kip::VERSION_MASK) != Kip::VERSION_TOVARO)
    panic("cannot load kernels other than Tovaro");

  uint64_t const mem_info = get_le64(kip_bytes(q7i, Kip::MEM_INFO));
  uint8_t *md = kip_bytes(q7i, mem_info >> 32);
  // The descriptors must not overwrite the loader's part of the KIP.
  kassert((unsigned long)md - (unsigned long)q7i >= sizeof(*q7i));

  // A kernel that does not see all of its memory map may hand out memory
  // that is taken: stop rather than cut the list short.
  uint32_t const slots = uint32_t(mem_info);
  // Descriptors have 1 KiB granularity; RAM keeps only its whole blocks,
  // and RAM without a whole block gets no descriptor. The rounding must
  // not wrap at the top of the address space.
  auto ram_blocks = [](Region const &r, uint64_t *first, uint64_t *last) {
    uint64_t const m = Kip::MD_BLOCK - 1;
    uint64_t const b = align_up(r.begin(), Kip::MD_BLOCK);
    uint64_t e = r.end();
    if ((e & m) != m)
      {
        if (e < m)
          return false;
        e = (e & ~m) - 1;
      }
    if (b < r.begin() || b > e)
      return false;
    *first = b;
    *last = e;
    return true;
  };
  unsigned needed = 0;
  uint64_t first, last;
  for (Region const &r : *ram)
    if (ram_blocks(r, &first, &last))
      ++needed;
  for (Region const &r : *regions)
    if (descriptor_type(r))
      ++needed;
  if (needed > slots)
    panic("Too many memory descriptors: %u needed, but the kernel has %u slots", needed,
          unsigned(slots));

  for (Region const &r : *ram)
    if (ram_blocks(r, &first, &last))
      {
        put_le64(md, first | Kip::MD_RAM);
        put_le64(md + Kip::MD_WORD1, last);
        md += Kip::MD_SIZE;
      }
  for (Region const &r : *regions)
    {
      uint64_t const type = descriptor_type(r);
      if (!type)
        continue;
      uint64_t w0 = align_down(r.begin(), Kip::MD_BLOCK)
                    | (uint64_t(r.eager()) << Kip::MD_EAGER_SHIFT) | type;
      if (has_sub_type(r))
        w0 |= uint64_t(r.sub_type() & 0xf) << Kip::MD_SUB_TYPE_SHIFT;
      put_le64(md, w0);
      // The block that holds the region's last byte is the descriptor's
      // last: a region whose last byte starts a block keeps that byte.
      put_le64(md + Kip::MD_WORD1, r.end() | (Kip::MD_BLOCK - 1));
      md += Kip::MD_SIZE;
    }

  put_le64(kip_bytes(q7i, Kip::MBI), phys_of(mbi));

  unsigned const node = q7i->bytes[Kip::NODE];
  put_le64(kip_bytes(q7i, Kip::PAGER0_IP), bi->pager0_ip);
  printf("  Pager0 config    node: %d   ip:%08lx\n", int(node), (unsigned long)bi->pager0_ip);
  put_le64(kip_bytes(q7i, Kip::ROOTTASK_IP), bi->roottask_ip);
  printf("  Roottask config  node: %d   ip:%08lx\n", int(node), (unsigned long)bi->roottask_ip);

  // The platform's own name; a loader has a platform by now, a test of
  // this alone may not.
  char const *const name = plat ? plat->kip_name() : "rpi";
  strncpy(reinterpret_cast<char *>(kip_bytes(q7i, Kip::PLATFORM_NAME)), name,
          Kip::PLATFORM_NAME_SIZE - 1);
  q7i->bytes[Kip::PLATFORM_NAME + Kip::PLATFORM_NAME_SIZE - 1] = 0;
}
