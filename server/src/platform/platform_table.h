// The platforms linked into the loader, in the order the probe asks them.
// The board images take the board platforms (board_platforms.h); the host
// builds define the table themselves (the simulator's boards the board
// platforms too; tests, fuzzers and benchmarks platforms of their own).
// Only start_loader uses it: the platforms never name it.
#pragma once

#include "ARCH-arm64/platform.h"

Platform_arm *const *platform_table_begin();
Platform_arm *const *platform_table_end();

// Probes the platforms of the table (probe_platforms).
inline void probe_platforms() { probe_platforms(platform_table_begin(), platform_table_end()); }
