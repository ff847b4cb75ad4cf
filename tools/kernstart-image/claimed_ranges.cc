#include "claimed_ranges.h"

#include <algorithm>
#include <iterator>

namespace Image_tool {

void Claimed_ranges::claim(uint64_t first, uint64_t last, size_t owner)
{
  if (last < first)
    return;
  // The covered spans that touch [first, last] merge into one; the gaps
  // between them are what owner gets. Each span merged away is gone, so
  // the walks add up to the number of claims.
  auto it = covered_.upper_bound(first);
  if (it != covered_.begin()
      && (std::prev(it)->second >= first || std::prev(it)->second + 1 == first))
    --it;
  uint64_t lo = first, hi = last, gap = first;
  bool open = true; // points from gap on are not yet known to be covered
  while (it != covered_.end() && (it->first <= last || it->first - 1 == last))
    {
      if (open && it->first > gap)
        owners_[gap] = Span{ std::min(last, it->first - 1), owner };
      if (it->second >= last)
        open = false;
      else
        gap = std::max(gap, it->second + 1);
      lo = std::min(lo, it->first);
      hi = std::max(hi, it->second);
      it = covered_.erase(it);
    }
  if (open && gap <= last)
    owners_[gap] = Span{ last, owner };
  covered_[lo] = hi;
}

bool Claimed_ranges::lowest_claimed(uint64_t first, uint64_t last, uint64_t &point,
                                    size_t &owner) const
{
  if (last < first)
    return false;
  auto it = covered_.upper_bound(first);
  if (it != covered_.begin() && std::prev(it)->second >= first)
    --it;
  if (it == covered_.end() || it->first > last)
    return false;
  point = std::max(first, it->first);
  owner = std::prev(owners_.upper_bound(point))->second.owner;
  return true;
}

} // namespace Image_tool
