// The "nodes" value of a module's attribute block, as the loader reads it:
// items separated by ":", each a decimal N or a range A-B, a missing number
// reading as 0. A separator at the very end, or a zero byte right after
// one, ends the list. The one reading of the grammar: the loader
// (module_nodes.cc) and the image tool (node_set.cc, attribute_block.cc)
// walk a value with it. Header-only: the image tool's library has none of
// the loader's objects.
#pragma once

#include "types.h"

struct Nodes_item
{
  uint8_t const *text; // the item's bytes, without the separator
  size_t len;
  uint64_t lo, hi; // hi is lo without a dash (digits past 64 bits wrap)
  unsigned lo_digits, hi_digits;
  bool range;       // it has a dash
  bool well_formed; // digits, at most one dash, digits, nothing else
};

class Nodes_reader
{
public:
  Nodes_reader(uint8_t const *value, size_t len) : _p(value), _end(value + len) {}

  // The next item; false once the list has ended.
  bool next(Nodes_item *it)
  {
    if (_done)
      return false;
    uint8_t const *item_end = _p;
    while (item_end < _end && *item_end != ':')
      ++item_end;
    uint8_t const *q = _p;
    it->text = _p;
    it->len = size_t(item_end - _p);
    it->lo = decimal(q, item_end, &it->lo_digits);
    it->hi = it->lo;
    it->hi_digits = 0;
    it->range = q < item_end && *q == '-';
    if (it->range)
      {
        ++q;
        it->hi = decimal(q, item_end, &it->hi_digits);
      }
    it->well_formed = q == item_end;
    if (item_end == _end || item_end + 1 == _end || item_end[1] == 0)
      {
        _done = true;
        _whole = item_end + 1 >= _end;
      }
    else
      _p = item_end + 1;
    return true;
  }

  // After the last item: whether the list ran to the value's end (and did
  // not end at a zero byte).
  bool read_to_the_end() const { return _whole; }

private:
  // Reads the decimal digits at p (none: 0) and moves p behind them.
  static uint64_t decimal(uint8_t const *&p, uint8_t const *end, unsigned *digits)
  {
    uint64_t v = 0;
    unsigned n = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p, ++n)
      v = v * 10 + uint64_t(*p - '0');
    *digits = n;
    return v;
  }

  uint8_t const *_p;
  uint8_t const *const _end;
  bool _done = false;
  bool _whole = false;
};
