// The simulator's UEFI firmware, as the loader's UEFI support reaches it
// through gnu-efi's library of the host (sim/efi-host/efi_library.cc):
// the system table, boot and runtime services, the configuration table
// (ACPI tables with an SPCR table, a device tree), the text console on
// standard output and input, and a memory map out of which the firmware
// allocates its own tables and the image it loads, highest address first,
// as UEFI firmware does, and the pages that AllocatePages asks for (only
// conventional memory that it does not keep). The boards (sim_board.h) give it their map.
#pragma once

#include <stdint.h>

#include <vector>

#include "efi_firmware.h"
#include "image_file.h"

namespace Sim_uefi_firmware {

// Takes the value of one of the options "--efi-map", "--spcr",
// "--efi-map-changes", "--efi-dtb", "--efi-keep", "--efi-tpm" (on, refuse:
// an EFI TCG2 protocol, sim_tcg2.h), "--efi-rng" (on: an EFI RNG protocol
// with the host's random numbers; refuse: one that fails); returns null,
// or what is wrong with it.
char const *set_option(char const *a, char const *v);
// Whether --efi-map gave the memory map.
bool map_given();

// Whether a device tree's root names the SoC of a Raspberry Pi.
bool is_pi_tree(std::vector<uint8_t> const &tree);

// Without --efi-map: the map of edk2 on QEMU's virt, 1 GiB at 0x40000000
// with the firmware's code and data at its top.
void virt_defaults();

// Null, or why a device tree file cannot be handed over as it is.
char const *check_tree_file(std::vector<uint8_t> const &tree);

// Adds [begin, begin + size) to the memory map as type, taking it out of
// the entries it overlaps (the board's map; later entries win).
void put(uint32_t type, uint64_t begin, uint64_t size);
// Takes size bytes (whole pages) of conventional memory, the highest that
// lies below `below` at the given alignment, as type; 0 when none fits.
uint64_t allocate(uint32_t type, uint64_t size, uint64_t align = 0x1000,
                  uint64_t below = ~uint64_t(0));

// The device tree the firmware publishes, in room bytes of memory of the
// given type below `below`.
void set_device_tree(std::vector<uint8_t> const &tree, uint64_t below, uint64_t room,
                     uint32_t type);
// The firmware publishes no ACPI tables.
void without_acpi();
// The Loaded Image protocol gives the file's size as the image's (U-Boot),
// not SizeOfImage.
void image_size_from_file();
// The library's pool buffers are pages of the memory map while held.
void pools_in_map();
// The system table lies at at, in memory the firmware keeps (its own
// runtime data), instead of an area allocated from the map.
void tables_at(uint64_t at);

// Builds the firmware in the machine from the map given, loads image (null: an empty
// boot image) as its image loader does, with the image's base aligned to
// image_align, gives the machine the RAM of its map and the CPU midr at
// EL2. Returns null, or why the firmware does not start the image.
char const *start(Sim::Image_bytes const *image, uint64_t midr, uint64_t image_align);

// What the firmware hands the application once started.
EFI_SYSTEM_TABLE *system_table();
EFI_HANDLE image_handle();

} // namespace Sim_uefi_firmware
