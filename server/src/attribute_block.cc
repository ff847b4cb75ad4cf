#include "attribute_block.h"

#include <string.h>

#include "bytes.h"

bool Attribute::key_is(char const *k) const
{
  return strlen(k) == key_len && memcmp(key, k, key_len) == 0;
}

bool Attribute_walker::next(Attribute *a)
{
  if (!_next || !(*_next & 0x80))
    return false;
  unsigned const kb = 1u << (*_next & 3);
  unsigned const vb = 1u << ((*_next >> 2) & 3);
  uint8_t const *p = _next + 1;
  a->key_len = get_le(p, kb);
  p += kb;
  a->value_len = get_le(p, vb);
  p += vb;
  a->key = p;
  a->value = p + a->key_len;
  _next = a->value + a->value_len;
  return true;
}

bool find_attribute(uint8_t const *entries, char const *key, Attribute *a)
{
  Attribute_walker w(entries);
  while (w.next(a))
    if (a->key_is(key))
      return true;
  return false;
}
