// The memory map of the simulator's minimal platform: the --ram ranges, by
// default 1 GiB at 0.
#pragma once

#include <stdint.h>

namespace Ram_ranges {

constexpr uint64_t DEFAULT_SIZE = uint64_t(1) << 30;
constexpr unsigned MAX = 16;

// A range of the memory map; the first one replaces the default. False
// when the map is full.
bool add(uint64_t base, uint64_t size);
// The map as given, or the default when none was: base and size.
unsigned count();
uint64_t base(unsigned i);
uint64_t size(unsigned i);

// Enters the map into the loader's RAM list (the platform's memory map).
void list();

} // namespace Ram_ranges
