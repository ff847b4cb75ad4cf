/*
 * Reads a "nodes" value into a list of inclusive ranges and answers questions of membership and
 * overlap from it. The ranges stay in the order written, neither sorted nor merged, so finding a
 * lowest node means looking at all of them.
 */
#include "node_set.h"

#include <algorithm>

#include "format/nodes_value.h"

namespace Image_tool {

namespace {
Nodes_reader reader_of(std::string const &value)
{
  return Nodes_reader(reinterpret_cast<uint8_t const *>(value.data()), value.size());
}
} // namespace

bool loader_reads_nodes_value(std::string const &value)
{
  Nodes_reader r = reader_of(value);
  Nodes_item it;
  while (r.next(&it))
    if (!it.well_formed)
      return false;
  return true;
}

Node_set::Node_set(Attributes const &attrs)
{
  std::string const *value = nullptr;
  for (auto const &a : attrs)
    if (a.first == "nodes")
      {
        value = &a.second;
        break;
      }
  if (!value || value->empty())
    {
      // Without a value one range over all 32-bit numbers stands for every node, so the queries
      // need no special case.
      ranges_.emplace_back(0, UINT32_MAX);
      return;
    }
  // Up to the first item the loader cannot read: there it skips the module.
  Nodes_reader r = reader_of(*value);
  Nodes_item it;
  // A reversed item such as 5-3 holds no node and is dropped, but reading goes on after it; an
  // unreadable item ends the list.
  while (r.next(&it) && it.well_formed)
    if (it.lo <= it.hi)
      ranges_.emplace_back(it.lo, it.hi);
}

bool Node_set::contains(uint32_t node) const
{
  for (auto const &r : ranges_)
    if (r.first <= node && node <= r.second)
      return true;
  return false;
}

bool Node_set::intersects(Node_set const &other) const
{
  // Two inclusive ranges overlap when each starts no later than the other ends: 0-3 and 3-5 share
  // node 3.
  for (auto const &a : ranges_)
    for (auto const &b : other.ranges_)
      if (a.first <= b.second && b.first <= a.second)
        return true;
  return false;
}

uint32_t Node_set::first() const
{
  // If there are no ranges this start value remains, and the cast below cuts it to 0xffffffff.
  uint64_t best = UINT64_MAX;
  for (auto const &r : ranges_)
    best = std::min(best, r.first);
  return uint32_t(best);
}

uint32_t Node_set::first_common(Node_set const &other) const
{
  uint64_t best = UINT64_MAX;
  // The lowest node two overlapping ranges share is the larger start: 0-3 and 2-5 give 2.
  for (auto const &a : ranges_)
    for (auto const &b : other.ranges_)
      if (a.first <= b.second && b.first <= a.second)
        best = std::min(best, std::max(a.first, b.first));
  return uint32_t(best);
}

} // namespace Image_tool
