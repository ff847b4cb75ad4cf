// The presetting filter of the plain start.
#pragma once

#include "types.h"

// Fills [begin, end] with b except for memory still in use that the regions
// list need not know: the first page (where the Raspberry Pi firmware's stub
// keeps the secondary cores waiting on their spin table) and the running
// loader's image with its stack.
void plain_preset_filter(uint64_t begin, uint64_t end, uint8_t b);
