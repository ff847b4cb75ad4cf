// A block of its own for what the loader builds for the root task (the
// module information record, the internal modules' data): 4 KiB aligned,
// entered in the regions list as a Root region of sub-type
// Region::ROOT_MODULES, and claimed from the firmware so that nothing it
// hands out later lands there.
#pragma once

#include "types.h"

// The block's first byte; 0 (and nothing taken) when no free RAM holds
// size bytes. The caller says so and stops: each names what found no room.
uint64_t take_root_block(uint64_t size, char const *name);
