// The platforms linked into the loader, in the order the probe asks them.
// The board images define the table (platform_table.board.cc); the host
// builds (simulator, tests, fuzzers, benchmarks) define their own. Only the
// entries use it: the platforms and the code below them never name it.
#pragma once

#include "../ARCH-arm64/platform.h"

Platform_arm *const *platform_table_begin();
Platform_arm *const *platform_table_end();

// Probes the platforms of the table (probe_platforms).
inline void probe_platforms() { probe_platforms(platform_table_begin(), platform_table_end()); }
