/*
 * Bounds checks that the boot uses before it follows offsets of the module information. The span
 * functions return the range they walked, with begin equal to end meaning failure, so a caller can
 * add the result to its own range. All of them measure against the two bounds here, which must be
 * set first.
 */
#include "module_area.h"

#include "attribute_block.h"
#include "bytes.h"
#include "console.h"
#include "phys.h"

uint64_t mod_area_begin;
uint64_t mod_area_end;

bool in_module_area(uint64_t at, uint64_t size)
{
  // The first two tests keep the subtraction from wrapping. With the area [0x1000, 0x3000),
  // address 0x2f00 leaves 0x100, so size 0x101 fails.
  return at >= mod_area_begin && at <= mod_area_end && size <= mod_area_end - at;
}

Area_span area_string(uint64_t at)
{
  if (!in_module_area(at, 1))
    return Area_span{ 0, 0 };
  for (uint64_t p = at; p < mod_area_end; ++p)
    if (*phys_ptr<char const>(p) == 0)
      return Area_span{ at, p + 1 };
  return Area_span{ 0, 0 };
}

Area_span area_attribute_block(uint64_t at, uint32_t index, char const *name)
{
  // Reads four bytes unchecked; the caller must have tested them, as check_record does.
  if (!is_attribute_block(phys_ptr<uint8_t const>(at, 4)))
    return Area_span{ 0, 0 };

  // Every entry's header byte, length fields, key and value, and the end
  // byte, inside the area; lengths are compared with what is left, so
  // that no sum can wrap.
  uint64_t p = at + 4;
  for (;;)
    {
      uint64_t const entry = p;
      auto past_the_end = [&] {
        panic("Module %u '%s': attribute entry at %lx runs past the end of the module area at %lx",
              unsigned(index), name, (unsigned long)entry, (unsigned long)mod_area_end);
      };
      if (!in_module_area(p, 1))
        past_the_end();
      uint8_t const h = *phys_ptr<uint8_t const>(p);
      ++p;
      if (!is_attribute_entry(h))
        return Area_span{ at, p };
      unsigned const kb = key_len_bytes(h);
      unsigned const vb = value_len_bytes(h);
      if (!in_module_area(p, kb + vb))
        past_the_end();
      uint64_t const key_len = get_le(phys_map(p, kb), kb);
      uint64_t const value_len = get_le(phys_map(p + kb, vb), vb);
      p += kb + vb;
      uint64_t const left = mod_area_end - p;
      if (key_len > left || value_len > left - key_len)
        past_the_end();
      p += key_len + value_len;
    }
}
