#include "kip.h"

#include <stdio.h>
#include <string.h>

#include "bytes.h"
#include "console.h"
#include "elf_segments.h"
#include "phys.h"
#include "region.h"

namespace {
// The loader reads and writes the KIP and its descriptor array only where
// the kernel was loaded: anywhere else they would hit other programs, or
// no memory at all.
void check_in_kernel(Module const &kernel, uint64_t offset, uint64_t at)
{
  if (!loaded_segment_holds(kernel, offset, at, sizeof(q7_kernel_info_t)))
    panic("Kernel info page at %lx lies outside the kernel's loaded segments", (unsigned long)at);
}

q7_kernel_info_t *checked(Module const &kernel, uint64_t offset, uint64_t at)
{
  q7_kernel_info_t *kip = phys_ptr<q7_kernel_info_t>(at);
  // The array of another kernel's KIP is not ours to judge: init_kip
  // turns that kernel away. One that starts inside the loader's part of
  // the KIP fails init_kip's assertion.
  uint64_t const mem_info = get_le64(kip_bytes(kip, Kip::MEM_INFO));
  uint64_t const array = mem_info >> 32;
  uint64_t const size = uint64_t(uint32_t(mem_info)) * Kip::MD_SIZE;
  if ((get_le32(kip_bytes(kip, Kip::VERSION)) & Kip::VERSION_MASK) == Kip::VERSION_TOVARO
      && array >= sizeof(q7_kernel_info_t) && size
      && !loaded_segment_holds(kernel, offset, at + array, size))
    panic("Memory descriptor array %lx - %lx of the kernel info page at %lx lies outside the "
          "kernel's loaded segments",
          (unsigned long)(at + array), (unsigned long)(at + array + size - 1), (unsigned long)at);
  return kip;
}
} // namespace

q7_kernel_info_t *find_kip(Module const &kernel, uint64_t offset, uint32_t node)
{
  uint64_t paddr, memsz;
  if (find_segment(kernel, Segment_kind::KIP, &paddr, &memsz))
    {
      // One KIP per node, on consecutive pages of the segment.
      uint64_t p = paddr + offset;
      for (uint64_t remaining = memsz; remaining >= sizeof(q7_kernel_info_t);)
        {
          check_in_kernel(kernel, offset, p);
          q7_kernel_info_t *kip = phys_ptr<q7_kernel_info_t>(p);
          if (kip->bytes[Kip::NODE] == node)
            {
              printf("  found node %u kernel info page (via ELF) at %p\n", unsigned(node),
                     (void *)uintptr_t(p));
              return checked(kernel, offset, p);
            }
          if (remaining < Kip::PAGE)
            break;
          p += Kip::PAGE;
          remaining -= Kip::PAGE;
        }
      return nullptr;
    }

  // Older kernels: the KIP starts a page of the kernel and carries its magic.
  for (Region const &r : regions_list)
    {
      if (r.type() != Region::Kern)
        continue;
      // Only where the magic's four bytes lie inside the segment.
      for (uint64_t a = align_up(r.begin(), Kip::PAGE);
           a >= r.begin() && a < r.end() && r.end() - a >= 3; a += Kip::PAGE)
        if (get_le32(phys_map(a, 4)) == Kip::MAGIC_VALUE)
          {
            printf("  found kernel info page at %lx\n", (unsigned long)a);
            check_in_kernel(kernel, offset, a);
            return checked(kernel, offset, a);
          }
    }
  panic("could not find kernel info page, maybe your kernel is too old");
}

void copy_kip_strings(q7_kernel_info_t const *from, q7_kernel_info_t *to)
{
  to->bytes[Kip::STRINGS] = from->bytes[Kip::STRINGS];
  // All strings of the area, without the empty one that ends it: the
  // target's ending NUL stays as it is.
  char const *s = kip_strings(from);
  size_t n = 0;
  while (s[n])
    n += strlen(s + n) + 1;
  memcpy(kip_strings(to), s, n);
}
