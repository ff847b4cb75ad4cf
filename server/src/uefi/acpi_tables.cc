/*
 * Finds a table by walking the root table's entries and checking each candidate with table_at.
 * Lookups that start from the RSDP pass through root_pointer first; a bad pointer, length or
 * checksum yields null, 0 or false rather than a panic here.
 */
#include "uefi/acpi_tables.h"

#include <string.h>

#include "bytes.h"
#include "phys.h"

namespace {

constexpr uint32_t HEADER_SIZE = 36;
// No table this loader reads comes near this; a larger length is damage.
constexpr uint32_t MAX_TABLE = 1u << 20;
constexpr uint32_t RSDP_V1_SIZE = 20;
constexpr uint32_t RSDP_V2_SIZE = 36;

bool sums_to_zero(uint8_t const *p, uint32_t n)
{
  uint8_t s = 0;
  for (uint32_t i = 0; i < n; ++i)
    s = uint8_t(s + p[i]);
  return s == 0;
}

// The table at a, null unless its length and checksum hold.
uint8_t const *table_at(uint64_t a, uint32_t *len)
{
  if (!a)
    return nullptr;
  // The length comes from the header alone; only once it is in range is the whole table requested
  // and summed.
  uint32_t const n = get_le32(phys_ptr<uint8_t const>(a, HEADER_SIZE) + 4);
  if (n < HEADER_SIZE || n > MAX_TABLE)
    return nullptr;
  uint8_t const *t = phys_ptr<uint8_t const>(a, n);
  if (!sums_to_zero(t, n))
    return nullptr;
  *len = n;
  return t;
}

uint8_t const *root_pointer(uint64_t rsdp)
{
  if (!rsdp)
    return nullptr;
  uint8_t const *p = phys_ptr<uint8_t const>(rsdp, RSDP_V1_SIZE);
  if (memcmp(p, "RSD PTR ", 8) || !sums_to_zero(p, RSDP_V1_SIZE))
    return nullptr;
  return p;
}

} // namespace

uint64_t Acpi::find_table(uint64_t rsdp, char const *signature)
{
  uint8_t const *p = root_pointer(rsdp);
  if (!p)
    return 0;

  // From ACPI 2.0 on the XSDT holds 64-bit entries; its pointer is covered
  // by the root pointer's extended checksum.
  uint8_t const *root = nullptr;
  uint32_t len = 0;
  unsigned entry = 8;
  if (p[15] >= 2)
    {
      uint8_t const *x = phys_ptr<uint8_t const>(rsdp, RSDP_V2_SIZE);
      if (get_le32(x + 20) >= RSDP_V2_SIZE && sums_to_zero(x, RSDP_V2_SIZE))
        root = table_at(get_le64(x + 24), &len);
      if (root && memcmp(root, "XSDT", 4))
        root = nullptr;
    }
  // Also reached when the XSDT is absent or fails its checks, so the search falls back to 32-bit
  // entries.
  if (!root)
    {
      entry = 4;
      root = table_at(get_le32(p + 16), &len);
      if (!root || memcmp(root, "RSDT", 4))
        return 0;
    }

  // A trailing partial entry is skipped: with len 56 and 8-byte entries, offsets 36 and 44 are
  // read, but 52 + 8 exceeds 56.
  for (uint32_t off = HEADER_SIZE; off + entry <= len; off += entry)
    {
      uint64_t const a = entry == 8 ? get_le64(root + off) : get_le32(root + off);
      uint32_t n;
      uint8_t const *t = table_at(a, &n);
      if (t && !memcmp(t, signature, 4))
        return a;
    }
  return 0;
}

uint32_t Acpi::table_length(uint64_t table)
{
  // Nothing is checked here, so table must be a nonzero result of find_table.
  return get_le32(phys_ptr<uint8_t const>(table, HEADER_SIZE) + 4);
}

bool Acpi::oem_is(uint64_t rsdp, char const *oem)
{
  uint8_t const *p = root_pointer(rsdp);
  return p && !memcmp(p + 9, oem, 6);
}
