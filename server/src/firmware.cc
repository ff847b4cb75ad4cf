/*
 * Keeps the firmware in use as a pointer that is never null.
 */
#include "firmware.h"

Firmware const no_firmware = { "none", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };

namespace {
Firmware const *current = &no_firmware;
} // namespace

Firmware const &firmware() { return *current; }
// Keeps only the address, so fw must outlive its use.
void set_firmware(Firmware const &fw) { current = &fw; }

void claim_memory(uint64_t begin, uint64_t end)
{
  if (current->claim)
    current->claim(begin, end);
}
