// The ACPI tables that UEFI firmware publishes, reached from the root
// pointer (RSDP) through the extended root table (XSDT), or through the
// root table (RSDT) of ACPI 1.0. Addresses are physical. A table counts only
// when its length is sane and its bytes sum to zero.
#pragma once

#include "types.h"

namespace Acpi {

// The first table with the four-character signature; 0 if there is none.
uint64_t find_table(uint64_t rsdp, char const *signature);

// The length of the table at table (checked by find_table).
uint32_t table_length(uint64_t table);

// Whether the root pointer is one and names oem (six characters) as its
// maker.
bool oem_is(uint64_t rsdp, char const *oem);

} // namespace Acpi
