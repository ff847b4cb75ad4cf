// The nodes a module belongs to, read from its "nodes" attribute the way the
// loader reads it: items A-B or N separated by ":", a missing number reading
// as 0; no attribute or an empty value means every node.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "attribute_codec.h"

namespace Image_tool {

// Whether the loader can read every item of a "nodes" value it reaches (an
// empty item reads as node 0); false when it would print "Invalid 'nodes'
// range" for one. Looser than what build accepts (nodes_value_valid).
bool loader_reads_nodes_value(std::string const &value);

class Node_set
{
public:
  // From a module's attributes (the first "nodes" entry counts). The value
  // must have passed nodes_value_valid.
  explicit Node_set(Attributes const &attrs);

  bool contains(uint32_t node) const;
  bool intersects(Node_set const &other) const;
  // The lowest node in the set; 0xffffffff for an empty one.
  uint32_t first() const;
  // The lowest node both sets contain (intersects must hold).
  uint32_t first_common(Node_set const &other) const;
  // The set as the value lists it: inclusive ranges, empty ones dropped.
  std::vector<std::pair<uint64_t, uint64_t>> const &ranges() const { return ranges_; }

private:
  std::vector<std::pair<uint64_t, uint64_t>> ranges_; // inclusive; empty ones dropped
};

} // namespace Image_tool
