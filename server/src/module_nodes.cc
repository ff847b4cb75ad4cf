#include "module_nodes.h"

#include <stdio.h>

#include "attribute_block.h"

namespace {
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads the decimal digits at p (none: 0) and moves p behind them.
uint64_t decimal(uint8_t const *&p, uint8_t const *end)
{
  uint64_t v = 0;
  for (; p < end && is_digit(*p); ++p)
    v = v * 10 + (*p - '0');
  return v;
}
} // namespace

bool module_in_node(uint8_t const *attributes, uint32_t node)
{
  Attribute a;
  if (!find_attribute(attributes, "nodes", &a) || a.value_len == 0)
    return true;

  uint8_t const *p = a.value;
  uint8_t const *const end = a.value + a.value_len;
  for (;;)
    {
      uint8_t const *const item = p;
      uint8_t const *item_end = item;
      while (item_end < end && *item_end != ':')
        ++item_end;

      uint8_t const *q = item;
      uint64_t const lo = decimal(q, item_end);
      uint64_t hi = lo;
      if (q < item_end && *q == '-')
        {
          ++q;
          hi = decimal(q, item_end);
        }
      if (q != item_end)
        {
          printf("Invalid 'nodes' range: %.*s\n", int(item_end - item),
                 reinterpret_cast<char const *>(item));
          return false;
        }
      if (lo <= node && node <= hi)
        return true;

      // A separator at the very end, or a zero byte right after one, ends
      // the list.
      if (item_end == end || item_end + 1 == end || item_end[1] == 0)
        return false;
      p = item_end + 1;
    }
}
