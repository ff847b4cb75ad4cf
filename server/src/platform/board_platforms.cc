#include "platform/board_platforms.h"

#include "rpi/platform_rpi.h"
#include "rpi/platform_rpi5.h"
#include "uefi/platform_uefi.h"

// Defined with the UEFI support only; null (an entry the probe skips)
// in the plain-start image.
extern Platform_uefi uefi_platform __attribute__((weak));

namespace {
Platform_rpi5 rpi5_platform;
Platform_rpi rpi_platform;
Platform_arm *const table[] = { &uefi_platform, &rpi5_platform, &rpi_platform };
} // namespace

Platform_arm *const *board_platforms_begin() { return table; }
Platform_arm *const *board_platforms_end() { return table + sizeof(table) / sizeof(table[0]); }
