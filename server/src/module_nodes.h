// Which nodes a module belongs to, by the "nodes" attribute of its own
// attribute block: items separated by ":", each a decimal N or a range A-B
// (a missing number reads as 0). No block, no "nodes" entry or an empty
// value: every node.
#pragma once

#include "types.h"

// attributes: the module's first attribute entry, or null. A malformed item
// prints "Invalid 'nodes' range: ..." and answers false.
bool module_in_node(uint8_t const *attributes, uint32_t node);
