#include <string.h>

#include "kip.h"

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
