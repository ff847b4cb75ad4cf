// How many image modules the loader takes: the module information record
// has at most 128 entries, and on one platform of each image the loader
// adds two internal modules of its own: on the plain start the Pi 5 its
// device tree ".fdt", in the UEFI image the generic UEFI platform its
// memory map ".uefi-memmap"; and both the description of the console UART
// ".console-uart". More stop the boot there with the assertion
// "mbi->mods_count <= 128".
#pragma once

namespace Image_tool {

constexpr unsigned MBI_MAX_ENTRIES = 128;

constexpr unsigned max_image_modules(bool /*plain_start*/) { return MBI_MAX_ENTRIES - 2; }

// The platform that adds the modules, and the modules' names.
constexpr char const *module_adding_platform(bool plain_start)
{
  return plain_start ? "the Pi 5 adds its device tree \".fdt\" and its console UART's "
                       "description \".console-uart\""
                     : "the generic UEFI platform adds its memory map \".uefi-memmap\" and its "
                       "console UART's description \".console-uart\"";
}

} // namespace Image_tool
