#include "elf_program.h"

#include <cstdio>

#include "bytes.h"
#include "hex_text.h"

namespace Image_tool {

namespace {
constexpr uint64_t EHDR_SIZE = 0x40;
constexpr uint64_t PHDR_USED = 0x38; // p_type up to p_align
constexpr uint16_t ET_EXEC = 2, ET_DYN = 3;
constexpr uint16_t EM_AARCH64 = 183;

// [pos, pos + len) inside a file of size bytes, without wrapping.
bool inside(uint64_t pos, uint64_t len, uint64_t size) { return pos <= size && len <= size - pos; }
} // namespace

std::string read_elf_program(Bytes const &file, Elf_program &program)
{
  uint8_t const *b = file.data();
  uint64_t const size = file.size();
  if (size < 4 || b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F')
    return "not an ELF file";
  if (size < EHDR_SIZE)
    return "its ELF header is cut short (" + std::to_string(size) + " bytes)";
  if (b[4] != 2 || b[5] != 1 || get_le16(b + 0x12) != EM_AARCH64)
    return "not a 64-bit little-endian AArch64 ELF file (class " + std::to_string(b[4])
           + ", data encoding " + std::to_string(b[5]) + ", machine "
           + std::to_string(get_le16(b + 0x12)) + ")";
  uint16_t type = get_le16(b + 0x10);
  if (type != ET_EXEC && type != ET_DYN)
    return "not an ELF executable (file type " + std::to_string(type)
           + "; an object file or library must be linked first)";
  program.entry = get_le64(b + 0x18);
  uint64_t phoff = get_le64(b + 0x20);
  uint64_t phentsize = get_le16(b + 0x36), phnum = get_le16(b + 0x38);
  if (phnum && phentsize < PHDR_USED)
    return "its program header size " + std::to_string(phentsize) + " is below "
           + std::to_string(PHDR_USED);
  if (phnum && !inside(phoff, phentsize * phnum, size))
    return "its program headers (" + std::to_string(phnum) + " at " + hex(phoff)
           + ") lie outside the file (" + std::to_string(size) + " bytes)";
  program.segments.clear();
  for (uint64_t i = 0; i < phnum; ++i)
    {
      uint8_t const *p = b + phoff + i * phentsize;
      Elf_segment s;
      s.index = unsigned(i);
      s.type = get_le32(p);
      if (s.type == 0)
        continue;
      s.flags = get_le32(p + 4);
      s.offset = get_le64(p + 8);
      s.vaddr = get_le64(p + 0x10);
      s.paddr = get_le64(p + 0x18);
      s.filesz = get_le64(p + 0x20);
      s.memsz = get_le64(p + 0x28);
      s.align = get_le64(p + 0x30);
      if (s.type == PT_LOAD && s.memsz && !inside(s.offset, s.filesz, size))
        return "its segment " + std::to_string(i) + " (" + hex(s.filesz) + " bytes at file offset "
               + hex(s.offset) + ") lies outside the file (" + std::to_string(size) + " bytes)";
      program.segments.push_back(s);
    }
  return "";
}

} // namespace Image_tool
