/*
 * Answers what a loaded program has at a memory address by mapping the address to a segment and
 * then to a file byte or a zero. Callers find the segment with segment_holding() first; its -1
 * must not go on to read() or equals(), which use the index unchecked.
 */
#include "elf_memory.h"

#include <algorithm>

namespace Image_tool {

bool is_loaded(Elf_segment const &s)
{
  return s.type == PT_LOAD && s.memsz && last_address(s) >= s.paddr;
}

bool holds(Elf_segment const &s, uint64_t addr, uint64_t len)
{
  // Subtracting avoids addr + len, which could wrap. With paddr 0x1000 and memsz 0x100, 16 bytes
  // at 0x10f0 fit and 17 do not.
  return addr >= s.paddr && len <= s.memsz && addr - s.paddr <= s.memsz - len;
}

int Elf_memory::segment_holding(uint64_t addr, uint64_t len) const
{
  for (size_t i = 0; i < program_.segments.size(); ++i)
    if (is_loaded(program_.segments[i]) && holds(program_.segments[i], addr, len))
      return int(i);
  return -1;
}

uint8_t Elf_memory::byte(Elf_segment const &s, uint64_t addr) const
{
  // The loader copies p_filesz bytes (reading the ELF file checked that
  // they lie in the file) and clears the rest.
  uint64_t const off = addr - s.paddr;
  return off < std::min(s.filesz, s.memsz) ? file_[s.offset + off] : 0;
}

uint64_t Elf_memory::read(int s, uint64_t addr, unsigned len) const
{
  Elf_segment const &seg = program_.segments[size_t(s)];
  uint64_t v = 0;
  // Runs from the last byte down, so the byte at addr ends up lowest.
  for (unsigned i = len; i-- > 0;)
    v = v << 8 | byte(seg, addr + i);
  return v;
}

bool Elf_memory::equals(int s, uint64_t addr, uint8_t const *want, unsigned n) const
{
  Elf_segment const &seg = program_.segments[size_t(s)];
  for (unsigned i = 0; i < n; ++i)
    if (byte(seg, addr + i) != want[i])
      return false;
  return true;
}

} // namespace Image_tool
