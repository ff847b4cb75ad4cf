// A picture of physical memory: the RAM list as a band beside an address
// axis, the regions list as boxes coloured by region type with their names,
// ranges and sizes. Addresses grow downwards. The scale is not linear (small
// regions stay readable), and stretches longer than BREAK_SIZE that no region
// covers are drawn as a break mark of fixed height with the skipped size.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "region.h"

static constexpr uint64_t BREAK_SIZE = uint64_t(16) << 20;

// Writes one SVG document to f; caption is a line under the title (e.g. how
// the run ended), may be null.
void write_memory_map_svg(FILE *f, Region_list const &ram, Region_list const &regions,
                          char const *caption);
