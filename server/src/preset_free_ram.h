// Presetting free RAM ("-presetmem="): filling every RAM byte that no region
// of the regions list covers with one byte.
//
// It can meet memory that is in use without a region in the regions list:
// the firmware's while its services still run, or what the running loader
// itself needs. The firmware's preset filter (firmware.h) keeps it out.
#pragma once

#include "types.h"

// Fills every RAM byte that no region of the regions list covers with b.
void preset_free_ram(uint8_t b);

// Fills [begin, end] with b and says so.
void verbose_memset(unsigned long begin, unsigned long end, q7_uint8_t b);

// Fills [begin, end] with b (through verbose_memset), except for what the
// firmware's filter keeps out.
void preset_range(uint64_t begin, uint64_t end, uint8_t b);
