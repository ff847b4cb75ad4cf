#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "kernel_options.h"

void fill_feature_placeholders(q7_kernel_info_t *kip, char const *arg)
{
  static char const prefix[] = "utest_opts=";
  size_t const prefix_len = sizeof(prefix) - 1;
  size_t a = 0;
  while (arg[a] && !isspace(static_cast<unsigned char>(arg[a])))
    ++a;

  // Skip the version banner; the feature strings follow up to an empty one.
  char *s = kip_strings(kip);
  for (s += strlen(s) + 1; *s; s += strlen(s) + 1)
    {
      if (strncmp(s, prefix, prefix_len) != 0)
        continue;
      // The placeholder keeps its length: no NUL is written.
      size_t const p = strlen(s) - prefix_len;
      size_t const n = a < p ? a : p;
      if (a > p)
        printf("Warning: %s argument too long for feature placeholder. Truncated to fit.\n",
               "-utest_opts=");
      memcpy(s + prefix_len, arg, n);
    }
}
