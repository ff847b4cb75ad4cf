// A picture of physical memory: the RAM list as a band beside an address
// axis, the regions list as boxes coloured by region type with their names,
// ranges and sizes. Addresses grow downwards. The scale is not linear (small
// regions stay readable), and stretches longer than BREAK_SIZE that no region
// covers are drawn as a break mark of fixed height with the skipped size.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "region.h"

static constexpr uint64_t BREAK_SIZE = uint64_t(16) << 20;

// A module to label in the picture: its name, kind and place (end
// exclusive), drawn as a band at the right edge of the regions it lies in.
struct Module_mark
{
  std::string name;
  std::string kind;
  uint64_t begin, end;
};

// Writes one SVG document to f; subject names what ran (the board and the
// image) in the title, caption is a line under it (e.g. how the run
// ended); both may be null.
void write_memory_map_svg(FILE *f, Region_list const &ram, Region_list const &regions,
                          char const *caption, char const *subject = nullptr,
                          std::vector<Module_mark> const &modules = {});
