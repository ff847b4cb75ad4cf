// The platforms this image can run on, asked in this order: the generic
// UEFI platform (only the UEFI image has it) turns down every Raspberry Pi,
// and the Cortex-A76 board must be tested before the catch-all one.
#include "platform_table.h"
#include "platform_rpi.h"
#include "platform_rpi5.h"
#include "platform_uefi.h"

// Defined by the UEFI image only; null (an entry the probe skips) elsewhere.
extern Platform_uefi uefi_platform __attribute__((weak));

namespace {
Platform_rpi5 rpi5_platform;
Platform_rpi rpi_platform;
Platform_arm *const table[] = { &uefi_platform, &rpi5_platform, &rpi_platform };
} // namespace

Platform_arm *const *platform_table_begin() { return table; }
Platform_arm *const *platform_table_end() { return table + sizeof(table) / sizeof(table[0]); }
