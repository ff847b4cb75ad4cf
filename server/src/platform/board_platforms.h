// The platforms of the board images, in the order the probe asks them: the
// generic UEFI platform (only where the UEFI support is linked in) turns
// down every Raspberry Pi, and the Cortex-A76 board must be tested before
// the catch-all one. The simulator's boards probe the same table.
#pragma once

#include "ARCH-arm64/platform.h"

Platform_arm *const *board_platforms_begin();
Platform_arm *const *board_platforms_end();
