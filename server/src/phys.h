// The one way from a physical address to memory the loader can touch.
// On the boards this is the identity; the simulator maps its simulated RAM
// wherever the host allows, so RAM at physical 0 works there too.
#pragma once

#include "types.h"

// A pointer to the physical range [addr, addr + size). The range must lie in
// memory that the machine has; the simulator stops the run otherwise.
void *phys_map(uint64_t addr, uint64_t size);

// The physical address of memory that the loader reaches through a pointer
// (its own image and statics, or a pointer that phys_map returned).
uint64_t phys_of(const void *p);

template <typename T> inline T *phys_ptr(uint64_t addr, uint64_t size = sizeof(T))
{
  return static_cast<T *>(phys_map(addr, size));
}
