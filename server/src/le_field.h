// Little-endian fields of byte-aligned records: every access goes byte by
// byte, so a record view of them may lie at any address.
#pragma once

#include "bytes.h"

template <typename T> struct Le_field
{
  uint8_t bytes[sizeof(T)];

  operator T() const { return T(get_le(bytes, sizeof(T))); }
  Le_field &operator=(T v)
  {
    put_le(bytes, sizeof(T), v);
    return *this;
  }
};

using Le32 = Le_field<uint32_t>;
using Le64 = Le_field<uint64_t>;
