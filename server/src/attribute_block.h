// Walking a module's Attribute_block: entries of a header byte (bit 7 set,
// bits 0-1 = k, bits 2-3 = v), a key length of 2^k bytes, a value length
// of 2^v bytes, the key and the value; a byte with bit 7 clear ends it.
#pragma once

#include "types.h"

// The block begins with the magic "ATTR"; its entries follow.
bool is_attribute_block(uint8_t const *p);

// An entry's header byte: whether it begins an entry (not the end byte),
// and the widths of its key and value length fields.
inline bool is_attribute_entry(uint8_t h) { return h & 0x80; }
inline unsigned key_len_bytes(uint8_t h) { return 1u << (h & 3); }
inline unsigned value_len_bytes(uint8_t h) { return 1u << ((h >> 2) & 3); }

struct Attribute
{
  uint8_t const *key = nullptr;
  uint64_t key_len = 0;
  uint8_t const *value = nullptr;
  uint64_t value_len = 0;

  bool key_is(char const *k) const;
};

class Attribute_walker
{
public:
  // entries: the first entry (the byte after "ATTR"), or null for none.
  explicit Attribute_walker(uint8_t const *entries) : _next(entries) {}

  // The next entry; false at the end of the block.
  bool next(Attribute *a);

private:
  uint8_t const *_next;
};

// The first entry whose key is exactly key; false if there is none.
bool find_attribute(uint8_t const *entries, char const *key, Attribute *a);
