#include "dt_check.h"

#include <libfdt.h>

// libfdt's header check leaves two faults of the structure block to the
// walks: a block that is not 4-byte aligned makes every tag read an
// unaligned load (a fault with the MMU off), and a property length that
// wraps the offset round makes a step of a walk stand still or go back, so
// the walk never ends. One walk of the whole block, each step checked to
// move forward, bounds every later walk, which takes the same steps; libfdt's
// full check then proves nesting, names and strings inside the blob. A tree
// older than version 16 is refused first: libfdt reads no properties of one,
// and its full check reads through a null pointer on some.
int dt_check_structure(void const *fdt, uint64_t phys)
{
  if (fdt_version(fdt) < 0x10)
    return -FDT_ERR_BADVERSION;
  if ((phys + fdt_off_dt_struct(fdt)) % FDT_TAGSIZE)
    return -FDT_ERR_BADSTRUCTURE;
  for (int off = 0, next = 0;; off = next)
    {
      uint32_t tag = fdt_next_tag(fdt, off, &next);
      if (next < 0)
        return next;
      if (next <= off)
        return -FDT_ERR_BADSTRUCTURE;
      if (tag == FDT_END)
        break;
    }
  return fdt_check_full(fdt, fdt_totalsize(fdt));
}
