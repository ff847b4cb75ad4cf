// The program headers of a kernel, root pager or root task as the loader
// will walk them: a 64-bit little-endian AArch64 ELF executable whose
// header table and segments lie inside the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"
#include "format/elf_format.h"

namespace Image_tool {

struct Elf_segment
{
  unsigned index = 0; // its place in the program header table
  uint32_t type = 0, flags = 0;
  uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, align = 0;
};

struct Elf_program
{
  uint64_t entry = 0;
  std::vector<Elf_segment> segments; // the headers with p_type != 0, in file order
};

// Program header types the loader distinguishes.
using Elf::PT_DYNAMIC;
using Elf::PT_KERNEL_OPTIONS;
using Elf::PT_KIP;
using Elf::PT_LOAD;

// Fills program from the file's bytes; returns "" or why the loader could
// not load it.
std::string read_elf_program(Bytes const &file, Elf_program &program);

} // namespace Image_tool
