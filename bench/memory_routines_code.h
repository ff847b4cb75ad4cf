// Where the board's memory routines (memory_routines.cc, the images'
// memcpy, memmove and memset) lie in a linked loader: what the qemu rows
// count as the copy path.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace Bench {

struct Code_range
{
  uint64_t begin, end; // [begin, end), from the loader's ImageBase
};

struct Loader_code
{
  uint64_t own_end = 0; // _kernstart_end, from ImageBase
  std::vector<Code_range> memory_routines;
};

// From the symbol table of the loader's ELF file: the functions of
// memory_routines.cc (its own symbols, listed behind its file symbol, and
// Memory_routines' members) and memcpy, memmove and memset. Stops the
// benchmark when the file has none of them.
Loader_code loader_code(std::string const &elf_path);

} // namespace Bench
