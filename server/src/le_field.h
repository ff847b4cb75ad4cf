// Little-endian fields of byte-aligned records: every access goes byte by
// byte, so a record view of them may lie at any address.
//
// Only the module information record (module_info_record.h) is read this
// way: its field names are part of the loader's own messages (start-up
// asserts "mbi->mods_count <= 128"). Every other record is read and written
// through its offset constants with get_le and put_le (bytes.h).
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
