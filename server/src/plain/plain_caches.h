// The plain start runs with the MMU and the caches on: uncached, every copy
// and fill of the boot goes to memory at a fraction of the speed, and an
// unaligned access faults. An identity map makes RAM normal write-back
// cacheable memory and everything else device memory, as data accesses are
// with the MMU off.
#pragma once

#include "types.h"

// Before start-up, with MMU and caches off: the RAM up to the end of the
// loader's image (its stack included) and the device tree at fdt (when one
// is there) become normal memory, the rest device memory, and MMU and
// caches go on.
void plain_caches_on(uint64_t fdt);

// Once the RAM list is complete: the map is rebuilt with all of its RAM as
// normal memory.
void plain_caches_follow_ram();

// Right before the kernel: the data cache cleaned to the point of
// coherency, the instruction cache invalidated, MMU and caches off.
void plain_caches_off();
