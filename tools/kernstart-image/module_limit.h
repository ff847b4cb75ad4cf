// How many image modules the loader takes: the module information record
// has at most 128 entries, and the loader adds internal modules of its own:
// on the plain start two (the description of the console UART
// ".console-uart", and the Pi 5 its device tree ".fdt" or the Pi 3 its boot
// seed ".boot-seed"); in the UEFI image up to four, ".console-uart", the
// generic UEFI platform its memory map ".uefi-memmap" and, under any UEFI
// firmware, the TPM's event log ".tpm-event-log" and the boot seed
// ".boot-seed". More than the record takes are left out with a warning
// (an image of 129 modules or more stops the boot with the assertion
// "mbi->mods_count <= 128".
#pragma once

namespace Image_tool {

constexpr unsigned MBI_MAX_ENTRIES = 128;

constexpr unsigned max_image_modules(bool plain_start)
{
  return MBI_MAX_ENTRIES - (plain_start ? 2 : 4);
}

// Who adds which modules.
constexpr char const *module_adding_platform(bool plain_start)
{
  return plain_start ? "the loader adds its console UART's description \".console-uart\", "
                       "the Pi 5 its device tree \".fdt\", the Pi 3 its boot seed "
                       "\".boot-seed\""
                     : "under UEFI the loader adds up to four: its console UART's description "
                       "\".console-uart\", the generic UEFI platform its memory map "
                       "\".uefi-memmap\", firmware with a TPM its event log "
                       "\".tpm-event-log\", firmware with a random number generator the boot "
                       "seed \".boot-seed\"";
}

} // namespace Image_tool
