// On the boards physical addresses are the loader's addresses.
#include "phys.h"

void *phys_map(uint64_t addr, uint64_t) { return reinterpret_cast<void *>(addr); }

uint64_t phys_of(const void *p) { return reinterpret_cast<uint64_t>(p); }
