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

// What an ELF header says the file is, its machine read in the file's own
// byte order: "a 64-bit big-endian file for AArch64 (class 2, ...)".
std::string elf_kind_text(uint8_t const *b)
{
  bool const big = b[5] == 2;
  unsigned const machine = big ? unsigned(b[0x12]) << 8 | b[0x13] : get_le16(b + 0x12);
  char const *name = nullptr;
  switch (machine)
    {
    case 3:
      name = "x86";
      break;
    case 40:
      name = "32-bit Arm";
      break;
    case 62:
      name = "x86-64";
      break;
    case EM_AARCH64:
      name = "AArch64";
      break;
    case 243:
      name = "RISC-V";
      break;
    default:
      break;
    }
  std::string const bits = b[4] == 1 ? "32-bit" : b[4] == 2 ? "64-bit" : "";
  std::string const order = b[5] == 1 ? "little-endian" : big ? "big-endian" : "";
  std::string what = bits;
  if (!order.empty())
    what += (what.empty() ? "" : " ") + order;
  std::string text = "a " + (what.empty() ? std::string("malformed") : what) + " file";
  if (name)
    text += std::string(" for ") + name;
  return text + " (class " + std::to_string(b[4]) + ", data encoding " + std::to_string(b[5])
         + ", machine " + std::to_string(machine) + ")";
}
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
    return "not a 64-bit little-endian AArch64 ELF file: " + elf_kind_text(b);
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
