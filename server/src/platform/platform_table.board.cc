// The platforms this image can run on, asked in this order: the Cortex-A76
// board must be tested before the catch-all one.
#include "../ARCH-arm64/platform.h"

namespace {
Platform_arm *const table[] = {nullptr};
}

Platform_arm *const *platform_table_begin() { return table; }
Platform_arm *const *platform_table_end() { return table + sizeof(table) / sizeof(table[0]); }
