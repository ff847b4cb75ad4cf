// A program's memory as the loader fills it: every loadable segment at its
// link address (p_paddr), its file bytes first and zeros behind them up to
// p_memsz. Addresses outside every loadable segment have no content: the
// loader loads nothing there.
#pragma once

#include <cstdint>

#include "elf_program.h"
#include "file_io.h"

namespace Image_tool {

// Whether the loader loads the segment: PT_LOAD with memory, its last byte
// not past the end of the address space.
bool is_loaded(Elf_segment const &s);

// The segment's last address (p_paddr + p_memsz - 1, which wraps for a
// segment that does).
inline uint64_t last_address(Elf_segment const &s) { return s.paddr + s.memsz - 1; }

// Whether [addr, addr + len) lies inside the segment's memory; len >= 1.
bool holds(Elf_segment const &s, uint64_t addr, uint64_t len);

class Elf_memory
{
public:
  // file and program must outlive the object.
  Elf_memory(Bytes const &file, Elf_program const &program) : file_(file), program_(program) {}

  // The first loaded segment (an index into program.segments) that holds
  // all of [addr, addr + len), len >= 1; -1 when none does.
  int segment_holding(uint64_t addr, uint64_t len) const;

  // The little-endian value of the len (1 to 8) bytes at addr, which lie
  // in segment s.
  uint64_t read(int s, uint64_t addr, unsigned len) const;

  // Whether the n bytes at addr in segment s equal want.
  bool equals(int s, uint64_t addr, uint8_t const *want, unsigned n) const;

private:
  uint8_t byte(Elf_segment const &s, uint64_t addr) const;

  Bytes const &file_;
  Elf_program const &program_;
};

} // namespace Image_tool
