#include "kip.h"

#include <stdio.h>
#include <string.h>

#include "bytes.h"
#include "console.h"
#include "elf_segments.h"
#include "phys.h"
#include "region.h"

q7_kernel_info_t *find_kip(Module const &kernel, uint64_t offset, uint32_t node)
{
  uint64_t paddr, memsz;
  if (find_segment(kernel, Segment_kind::KIP, &paddr, &memsz))
    {
      // One KIP per node, on consecutive pages of the segment.
      uint64_t p = paddr + offset;
      for (uint64_t remaining = memsz; remaining >= sizeof(q7_kernel_info_t);)
        {
          q7_kernel_info_t *kip = phys_ptr<q7_kernel_info_t>(p);
          if (kip->bytes[Kip::NODE] == node)
            {
              printf("  found node %u kernel info page (via ELF) at %p\n", unsigned(node),
                     (void *)uintptr_t(p));
              return kip;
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
      for (uint64_t a = align_up(r.begin(), Kip::PAGE); a >= r.begin() && a < r.end();
           a += Kip::PAGE)
        if (get_le32(phys_map(a, 4)) == Kip::MAGIC_VALUE)
          {
            printf("  found kernel info page at %lx\n", (unsigned long)a);
            return phys_ptr<q7_kernel_info_t>(a);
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
