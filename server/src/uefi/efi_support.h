// The UEFI support: firmware library set-up, the firmware console, the ACPI
// root pointer, and (for platforms that need them) the memory map, the
// graphics mode and leaving boot services.
//
// The firmware is reached through gnu-efi's library and the firmware's own
// tables; the host build links the same code against fakes of both.
#pragma once

#include "efi_firmware.h"

#include "types.h"

struct q7util_q7mod_info;

class Efi_support
{
public:
  // Brings up the firmware library, prints the banner, makes the firmware
  // console the console UART and looks up the ACPI root pointer.
  void init(EFI_HANDLE image, EFI_SYSTEM_TABLE *systab);

  // RAM list and regions list from the firmware's memory map.
  void setup_efi_memory_map();

  // Reserves everything the firmware's memory map does not list as
  // conventional memory, except the loader's own image: what the firmware
  // still uses (its code, data, stack and tables) stays out of every
  // placement and is described to the kernel as taken.
  void reserve_firmware_memory();

  // Allocates from the firmware, as the loader's data, what of [begin, end]
  // (widened to whole pages) its memory map lists as conventional; stops
  // when the firmware refuses. Does nothing once boot services are left.
  void claim_pages(uint64_t begin, uint64_t end);

  // The current graphics mode, if the firmware lists it among its modes.
  void query_gop_mode();

  // Describes the frame buffer as VESA-style controller and mode records in
  // free RAM and points the module information record at them.
  q7util_q7mod_info *setup_vbe_info(q7util_q7mod_info *mbi);

  // The sizes of the memory map that boot services were left with.
  struct Final_memory_map
  {
    uint64_t size;      // bytes
    uint64_t desc_size; // bytes from one descriptor to the next
    uint32_t version;
  };

  // Leaves boot services for good: exceptions masked, caches and MMU off.
  // The memory map the firmware accepted last is left in map (capacity
  // bytes; a buffer of the loader's own if null), its sizes in *final.
  // A map key that the firmware refuses because its map changed meanwhile
  // is read afresh and tried again.
  // buffer names the map's buffer in the message when the map outgrows it.
  void exit_boot_services(uint8_t *map = nullptr, uint64_t capacity = 0,
                          Final_memory_map *final = nullptr, char const *buffer = nullptr);

  // The device tree the firmware publishes in its configuration table, 0
  // if none.
  uint64_t device_tree() const;

  // Calls fill(b, e, ctx) for each part of [begin, end] that the firmware
  // lists as conventional memory, in address order.
  void for_each_conventional(uint64_t begin, uint64_t end,
                             void (*fill)(uint64_t b, uint64_t e, void *ctx), void *ctx) const;

  EFI_HANDLE image_handle = nullptr;
  EFI_SYSTEM_TABLE *system_table = nullptr;
  bool boot_services_left = false;
  uint64_t rsdp = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info = {};
  uint64_t fb_base = 0;
  uint32_t fb_size = 0;
};

static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36,
              "the mode information is compared and copied as the firmware's 36 bytes");

extern Efi_support efi;

// The presetting filter of the UEFI entry: while boot services run, only
// memory that the firmware lists as conventional is free to overwrite.
void efi_preset_filter(uint64_t begin, uint64_t end, uint8_t b);

// The firmware's cold reset, for the platforms' reboot; returns at once
// once boot services were left.
void efi_reset_system();

// The firmware reservations of the UEFI entry, for start-up.
void efi_reserve_firmware_memory();

// The UEFI entry's claim on memory the loader writes (claim_pages).
void efi_claim_memory(uint64_t begin, uint64_t end);
