// How a region's name is shown, in the loader's region dump, the
// simulator's hand-over report and its memory map alike: a name with a
// leading dot without the dot; any other name (a module's command line) as
// its first word, of that at most the last 56 characters. Header-only, for
// the loader and the host programs.
#pragma once

#include <string.h>

#include "types.h"

// The shown part of name (not null): where it begins, and *len its length.
inline char const *region_shown_name(char const *name, size_t *len)
{
  if (name[0] == '.')
    {
      *len = strlen(name + 1);
      return name + 1;
    }
  size_t n = strcspn(name, " ");
  char const *s = name;
  if (n > 56)
    {
      s += n - 56;
      n = 56;
    }
  *len = n;
  return s;
}
