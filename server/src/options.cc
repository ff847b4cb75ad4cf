/*
 * Finds options in a command line by substring search and converts the numbers behind them;
 * parse_size builds on parse_number and adds a binary suffix.
 */
#include "options.h"

#include <stdlib.h>
#include <string.h>

char const *const loader_option_table[7] = {
  Loader_option::NOSERIAL,     Loader_option::WAIT,    Loader_option::MAXMEM,
  Loader_option::MEM,          Loader_option::MODADDR, Loader_option::PRESETMEM,
  Loader_option::CHECKDIGESTS,
};

namespace {
bool is_blank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}

char const *find_option(char const *cmdline, char const *opt)
{
  // A hit inside a word is passed over and the search resumes one character later, so the "-mem="
  // in "x-mem=" does not count.
  for (char const *s = cmdline; (s = strstr(s, opt)); ++s)
    if (s == cmdline || is_blank(s[-1]))
      return s;
  return nullptr;
}

uint64_t parse_number(char const *s, char const **end, int base)
{
  char *e;
  unsigned long long v = strtoull(s, &e, base);
  if (end)
    *end = e;
  return v;
}

uint64_t parse_size(char const *s, char const **end)
{
  char const *e;
  uint64_t v = parse_number(s, &e, 0);
  unsigned shift = 0;
  switch (*e)
    {
    case 'K':
    case 'k':
      shift = 10;
      break;
    case 'M':
      shift = 20;
      break;
    case 'G':
      shift = 30;
      break;
    default:
      break;
    }
  if (shift)
    {
      // The suffix counts as converted, so end points behind it: "16M" gives 16 << 20 = 16777216.
      ++e;
      // An overflow, also one of the multiplication, yields all ones so that
      // the caller can reject it.
      v = v > ALL_ONES >> shift ? ALL_ONES : v << shift;
    }
  if (end)
    *end = e;
  return v;
}
