// Module indices in the order of their data's start addresses, for packing
// the modules without overwriting one before it has moved.
#pragma once

#include "types.h"

class Boot_modules;

class Module_sorter
{
public:
  static constexpr unsigned CAPACITY = 256;

  // Inserts index before the first stored index whose module starts above
  // it (equal starts keep their insertion order). More than CAPACITY
  // indices stop the boot.
  void insert(uint16_t index, Boot_modules const &modules);

  unsigned count() const { return _count; }
  uint16_t operator[](unsigned i) const { return _idx[i]; }

  // Empties it: every run of the loader starts with an empty sorter.
  void clear() { _count = 0; }

private:
  uint16_t _idx[CAPACITY];
  // The start of each stored module, taken once: the insertion sort
  // compares with every stored entry.
  uint64_t _start[CAPACITY];
  unsigned _count = 0;
};

extern Module_sorter module_sorter;
