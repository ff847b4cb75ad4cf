// MD5 (RFC 1321) of data in memory, as the boot image records a module's
// digest: 32 lowercase hexadecimal digits. For integrity checks against
// accidental damage, not against an attacker.
#pragma once

#include "types.h"

class Md5_sum
{
public:
  Md5_sum();

  // Adds size bytes at data; may be called any number of times.
  void update(void const *data, uint64_t size);

  // Ends the sum: the digest of everything added, as 32 lowercase hex
  // digits and a NUL.
  void hex(char out[33]);

private:
  void block(uint8_t const *b);

  uint32_t _state[4];
  uint64_t _length; // bytes added
  uint8_t _buffer[64];
};

// The digest of size bytes at data, as Md5_sum::hex writes it.
void md5_hex(void const *data, uint64_t size, char out[33]);
