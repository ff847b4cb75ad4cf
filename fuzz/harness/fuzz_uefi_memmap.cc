// The UEFI memory map: the input is an 8-byte header (descriptor size, 16
// bits; descriptor version, 8 bits; after how many reads the map changes,
// 8 bits, 0 for never; the first map's length, 32 bits; all
// little-endian), the map's descriptors and then the map as it is after
// the change (a firmware event that allocates before the loader leaves
// boot services). The loader's UEFI support reads it as start-up does: the
// RAM and regions lists (setup_efi_memory_map), the firmware's
// reservations (reserve_firmware_memory), the presetting filter over a
// window of RAM, and leaving boot services with the final map in the
// ".uefi-memmap" block as the generic UEFI machine does.
#include <string.h>

#include "bytes.h"
#include "fuzz_efi_firmware.h"
#include "fuzz_machine.h"
#include "phys.h"
#include "sim_machine.h"
#include "uefi/efi_support.h"
#include "uefi/platform_uefi.h"

namespace {
constexpr uint64_t RAM = 0x40000000; // the window presetting writes to
constexpr uint64_t RAM_SIZE = 0x100000;
constexpr uint64_t BLOCK_AT = 0x50000000;
constexpr unsigned HEADER = 8;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < HEADER)
    return 0;
  Fuzz::Efi::Firmware f;
  f.desc_size = get_le16(data);
  f.version = data[2];
  f.changes_after_reads = data[3];
  uint64_t const first = get_le32(data + 4) < size - HEADER ? get_le32(data + 4) : size - HEADER;
  f.map.assign(data + HEADER, data + HEADER + first);
  f.changed.assign(data + HEADER + first, data + size);
  Fuzz::run([&] {
    Fuzz::add_free_ram(RAM, RAM_SIZE);
    Fuzz::Efi::start(f);
    efi.setup_efi_memory_map();
    efi.reserve_firmware_memory();
    efi_preset_filter(RAM, RAM + RAM_SIZE - 1, 0x5a);

    uint64_t const block_size = Platform_uefi::MEMMAP_SIZE;
    Sim::add_ram(BLOCK_AT, block_size);
    uint8_t *const block = phys_ptr<uint8_t>(BLOCK_AT, block_size);
    Efi_support::Final_memory_map final;
    efi.exit_boot_services(block + Platform_uefi::MEMMAP_DESCRIPTORS,
                           block_size - Platform_uefi::MEMMAP_DESCRIPTORS, &final);
  });
  return 0;
}
