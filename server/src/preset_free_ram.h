// Presetting free RAM ("-presetmem="): filling every RAM byte that no region
// of the regions list covers with one byte.
//
// It can meet memory that is in use without a region in the regions list:
// the firmware's while its services still run, or what the running loader
// itself needs. The entry that started the loader knows which, and installs
// a filter before start-up.
#pragma once

#include "types.h"

// Fills every RAM byte that no region of the regions list covers with b.
void preset_free_ram(uint8_t b);

// Fills [begin, end] with b and says so.
void verbose_memset(unsigned long begin, unsigned long end, q7_uint8_t b);

// Fills [begin, end] with b (through verbose_memset), except for what the
// filter keeps out.
void preset_range(uint64_t begin, uint64_t end, uint8_t b);

// Fills those parts of [begin, end] that may be overwritten; null: all of it.
extern void (*preset_filter)(uint64_t begin, uint64_t end, uint8_t b);
