// UEFI firmware under one fuzz input, as the loader's UEFI support reaches
// it through gnu-efi's library (sim/efi-host/efi_library.cc): a system
// table in simulated RAM with boot and runtime services, a configuration
// table with the ACPI root pointer (a physical address, as the firmware
// publishes it), a console that drops its text, and a memory map whose
// bytes are the input's. Its pools are host memory of exactly the size
// asked, so the library's copy of the map is exactly as long as the map
// and AddressSanitizer stops a read past it. After a given number of reads
// the map changes (a firmware event that allocates) and the key of every
// earlier read is refused.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace Fuzz::Efi {

struct Firmware
{
  std::vector<uint8_t> map; // descriptors desc_size apart
  uint64_t desc_size = 48;
  uint32_t version = 1;
  // After this many reads (GetMemoryMap or the library's copy) the map is
  // `changed` under a new key; 0: it never changes.
  unsigned changes_after_reads = 0;
  std::vector<uint8_t> changed;
  uint64_t rsdp = 0; // 0: no ACPI tables
};

// Builds the firmware (its system table at a fixed page of simulated RAM it
// adds) and starts the loader's UEFI support on it (Efi_support::init).
// Call inside Fuzz::run; the firmware lives until the next call.
void start(Firmware const &f);

} // namespace Fuzz::Efi
