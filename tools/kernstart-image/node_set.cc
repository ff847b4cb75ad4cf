#include "node_set.h"

#include <algorithm>

namespace Image_tool {

static uint64_t decimal(std::string const &s)
{
  uint64_t v = 0;
  for (char c : s)
    v = v * 10 + uint64_t(c - '0');
  return v;
}

bool loader_reads_nodes_value(std::string const &value)
{
  size_t p = 0;
  while (p <= value.size())
    {
      size_t end = std::min(value.find(':', p), value.size());
      size_t q = p;
      while (q < end && value[q] >= '0' && value[q] <= '9')
        ++q;
      if (q < end && value[q] == '-')
        for (++q; q < end && value[q] >= '0' && value[q] <= '9';)
          ++q;
      if (q != end)
        return false;
      // A separator at the very end, or a zero byte right after one, ends
      // the list.
      if (end == value.size() || end + 1 == value.size() || value[end + 1] == 0)
        return true;
      p = end + 1;
    }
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
      ranges_.emplace_back(0, UINT32_MAX);
      return;
    }
  size_t start = 0;
  while (start < value->size())
    {
      size_t end = std::min(value->find(':', start), value->size());
      std::string item = value->substr(start, end - start);
      size_t dash = item.find('-');
      uint64_t lo = decimal(item.substr(0, dash));
      uint64_t hi = dash == std::string::npos ? lo : decimal(item.substr(dash + 1));
      if (lo <= hi)
        ranges_.emplace_back(lo, hi);
      start = end + 1;
    }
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
  for (auto const &a : ranges_)
    for (auto const &b : other.ranges_)
      if (a.first <= b.second && b.first <= a.second)
        return true;
  return false;
}

uint32_t Node_set::first() const
{
  uint64_t best = UINT64_MAX;
  for (auto const &r : ranges_)
    best = std::min(best, r.first);
  return uint32_t(best);
}

uint32_t Node_set::first_common(Node_set const &other) const
{
  uint64_t best = UINT64_MAX;
  for (auto const &a : ranges_)
    for (auto const &b : other.ranges_)
      if (a.first <= b.second && b.first <= a.second)
        best = std::min(best, std::max(a.first, b.first));
  return uint32_t(best);
}

} // namespace Image_tool
