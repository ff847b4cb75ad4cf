/*
 * Walks the entries of an attribute block in place: Attribute_walker steps from header byte to
 * header byte, and find_attribute drives it until a key matches.
 */
#include "attribute_block.h"

#include <string.h>

#include "bytes.h"

bool is_attribute_block(uint8_t const *p)
{
  return p[0] == 'A' && p[1] == 'T' && p[2] == 'T' && p[3] == 'R';
}

bool Attribute::key_is(char const *k) const
{
  return strlen(k) == key_len && memcmp(key, k, key_len) == 0;
}

bool Attribute_walker::next(Attribute *a)
{
  if (!_next || !is_attribute_entry(*_next))
    return false;
  // Header 0x84 has k = 0 and v = 1: a 1-byte key length, then a 2-byte value length.
  unsigned const kb = key_len_bytes(*_next);
  unsigned const vb = value_len_bytes(*_next);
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
