// Points of a 64-bit space claimed by items in turn, each point belonging
// to the first item that claimed it: which earlier item a new range
// collides with, found without comparing every pair of items, so that
// checking n items costs about n log n, not n squared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace Image_tool {

class Claimed_ranges
{
public:
  // Claims [first, last] (inclusive; nothing when last < first) for owner:
  // the points no one claimed yet become owner's.
  void claim(uint64_t first, uint64_t last, size_t owner);

  // The lowest claimed point of [first, last] and its owner; false when no
  // point of the range is claimed.
  bool lowest_claimed(uint64_t first, uint64_t last, uint64_t &point, size_t &owner) const;

private:
  struct Span
  {
    uint64_t last;
    size_t owner;
  };
  std::map<uint64_t, uint64_t> covered_; // first -> last: the union, merged
  std::map<uint64_t, Span> owners_;      // first -> span: disjoint, per owner
};

} // namespace Image_tool
