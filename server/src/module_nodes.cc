/*
 * Decides whether a module belongs to a node by scanning its attribute's items until one settles
 * the answer.
 */
#include "module_nodes.h"

#include <stdio.h>

#include "attribute_block.h"
#include "format/nodes_value.h"

bool module_in_node(uint8_t const *attributes, uint32_t node)
{
  Attribute a;
  if (!find_attribute(attributes, "nodes", &a) || a.value_len == 0)
    return true;

  Nodes_reader r(a.value, a.value_len);
  Nodes_item it;
  while (r.next(&it))
    {
      if (!it.well_formed)
        {
          printf("Invalid 'nodes' range: %.*s\n", int(it.len),
                 reinterpret_cast<char const *>(it.text));
          return false;
        }
      // Both ends count. A match returns at once, so malformed items after it go unnoticed.
      if (it.lo <= node && node <= it.hi)
        return true;
    }
  return false;
}
