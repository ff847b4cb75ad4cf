// How many image modules the loader takes: the module information record
// has at most 128 entries, and on the plain start (the Pi 5) the loader
// adds the device tree as the internal module ".fdt".
#pragma once

namespace Image_tool {

constexpr unsigned MBI_MAX_ENTRIES = 128;

constexpr unsigned max_image_modules(bool plain_start)
{
  return plain_start ? MBI_MAX_ENTRIES - 1 : MBI_MAX_ENTRIES;
}

} // namespace Image_tool
