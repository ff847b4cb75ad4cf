/*
 * Locates the options page of one node and checks that its layout is one the loader knows. A
 * kernel with an options segment holds an array of pages, searched by node number; without that
 * segment the page is taken to follow the KIP.
 */
#include <stdio.h>

#include "bytes.h"
#include "console.h"
#include "elf_segments.h"
#include "kernel_options.h"
#include "phys.h"

Kernel_options *find_kernel_options(Module const &kernel, uint64_t offset, q7_kernel_info_t *kip,
                                    uint32_t node)
{
  uint64_t paddr, memsz;
  if (find_segment(kernel, Segment_kind::KERNEL_OPTIONS, &paddr, &memsz))
    {
      // The segment's address is the linked one; offset moves it to where the kernel lies.
      uint64_t p = paddr + offset;
      for (uint64_t remaining = memsz; remaining >= sizeof(Kernel_options);
           p += sizeof(Kernel_options), remaining -= sizeof(Kernel_options))
        {
          Kernel_options *lko = phys_ptr<Kernel_options>(p);
          if (get_le32(kopt_bytes(lko, Kopt::NODE)) == node)
            {
              printf("  found node %u kernel options (via ELF) at %p\n", unsigned(node),
                     (void *)uintptr_t(p));
              return lko;
            }
        }
      panic("Cannot find node in kernel options page");
    }

  put_line("  assuming kernel options directly following the KIP.");
  // Rounds up to the next page boundary; an address already on one stays.
  uint64_t const a = phys_of(kip) + sizeof(q7_kernel_info_t);
  return phys_ptr<Kernel_options>((a + Kip::PAGE - 1) & ~uint64_t(Kip::PAGE - 1));
}

void check_kernel_options(Kernel_options *lko)
{
  // The magic comes first: without it the version field means nothing.
  if (get_le32(kopt_bytes(lko, Kopt::MAGIC)) != Kopt::MAGIC_VALUE)
    panic("Could not find kernel options page");
  uint32_t const version = get_le32(kopt_bytes(lko, Kopt::VERSION));
  if (version != Kopt::VERSION_VALUE)
    panic("Cannot boot kernel with incompatible options version: %lu, need %u",
          (unsigned long)version, unsigned(Kopt::VERSION_VALUE));
}
