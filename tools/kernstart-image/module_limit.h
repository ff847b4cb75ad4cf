// How many image modules the loader takes: the module information record
// has at most 128 entries, and on one platform of each image the loader
// adds an internal module of its own: on the plain start the Pi 5 its
// device tree ".fdt", in the UEFI image the generic UEFI platform its
// memory map ".uefi-memmap". More stop the boot there with the assertion
// "mbi->mods_count <= 128".
#pragma once

namespace Image_tool {

constexpr unsigned MBI_MAX_ENTRIES = 128;

constexpr unsigned max_image_modules(bool /*plain_start*/) { return MBI_MAX_ENTRIES - 1; }

// The platform that adds a module, and the module's name.
constexpr char const *module_adding_platform(bool plain_start)
{
  return plain_start ? "the Pi 5 adds its device tree \".fdt\""
                     : "the generic UEFI platform adds its memory map \".uefi-memmap\"";
}

} // namespace Image_tool
