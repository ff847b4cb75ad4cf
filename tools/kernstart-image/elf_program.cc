/*
 * Turns the bytes of an ELF executable into its entry point and its list of program headers, once
 * the file has passed the loader's conditions. The checks go from the magic to the full header,
 * the kind of file and the bounds of the header table, so that reads at fixed offsets come only
 * after the size test that covers them. A failure is returned as text, not thrown, and the empty
 * string means success.
 */
#include "elf_program.h"

#include <cstdio>

#include "bytes.h"
#include "hex_text.h"

namespace Image_tool {

namespace {
using namespace Elf;

// [pos, pos + len) inside a file of size bytes, without wrapping.
bool inside(uint64_t pos, uint64_t len, uint64_t size) { return pos <= size && len <= size - pos; }

// What an ELF header says the file is, its machine read in the file's own
// byte order: "a 64-bit big-endian file for AArch64 (class 2, ...)".
std::string elf_kind_text(uint8_t const *b)
{
  bool const big = b[EI_DATA] == ELFDATA2MSB;
  // get_le16 would swap a big-endian field: the bytes 0x00 0xb7 must give 183, not 46848.
  unsigned const machine
      = big ? unsigned(b[E_MACHINE]) << 8 | b[E_MACHINE + 1] : get_le16(b + E_MACHINE);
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
  std::string const bits = b[EI_CLASS] == ELFCLASS32   ? "32-bit"
                           : b[EI_CLASS] == ELFCLASS64 ? "64-bit"
                                                       : "";
  std::string const order = b[EI_DATA] == ELFDATA2LSB ? "little-endian" : big ? "big-endian" : "";
  // Either part can be missing: an unknown class with a known byte order gives "a little-endian
  // file", and only when both are unknown does the text say "malformed".
  std::string what = bits;
  if (!order.empty())
    what += (what.empty() ? "" : " ") + order;
  std::string text = "a " + (what.empty() ? std::string("malformed") : what) + " file";
  if (name)
    text += std::string(" for ") + name;
  return text + " (class " + std::to_string(b[EI_CLASS]) + ", data encoding "
         + std::to_string(b[EI_DATA]) + ", machine " + std::to_string(machine) + ")";
}
} // namespace

std::string read_elf_program(Bytes const &file, Elf_program &program)
{
  uint8_t const *b = file.data();
  uint64_t const size = file.size();
  // The size is compared first, so the magic bytes of a shorter file are not read.
  if (size < MAGIC_SIZE || b[0] != 0x7f || b[1] != 'E' || b[2] != 'L' || b[3] != 'F')
    return "not an ELF file";
  if (size < EHDR_SIZE)
    return "its ELF header is cut short (" + std::to_string(size) + " bytes)";
  if (b[EI_CLASS] != ELFCLASS64 || b[EI_DATA] != ELFDATA2LSB
      || get_le16(b + E_MACHINE) != EM_AARCH64)
    return "not a 64-bit little-endian AArch64 ELF file: " + elf_kind_text(b);
  uint16_t type = get_le16(b + E_TYPE);
  if (type != ET_EXEC && type != ET_DYN)
    return "not an ELF executable (file type " + std::to_string(type)
           + "; an object file or library must be linked first)";
  program.entry = get_le64(b + E_ENTRY);
  uint64_t phoff = get_le64(b + E_PHOFF);
  uint64_t phentsize = get_le16(b + E_PHENTSIZE), phnum = get_le16(b + E_PHNUM);
  // The loader reads the entries PHDR_SIZE apart and stops on any other size.
  if (phnum && phentsize != PHDR_SIZE)
    return "its program header size " + std::to_string(phentsize) + " is not the ELF64 one ("
           + std::to_string(PHDR_SIZE) + ")";
  // Both factors come from 16-bit fields, so the product cannot overflow. Three headers of 56
  // bytes at offset 64 need a file of at least 232 bytes.
  if (phnum && !inside(phoff, phentsize * phnum, size))
    return "its program headers (" + std::to_string(phnum) + " at " + hex(phoff)
           + ") lie outside the file (" + std::to_string(size) + " bytes)";
  program.segments.clear();
  for (uint64_t i = 0; i < phnum; ++i)
    {
      uint8_t const *p = b + phoff + i * phentsize;
      Elf_segment s;
      s.index = unsigned(i);
      s.type = get_le32(p + P_TYPE);
      // Skipped entries still count in index: if entry 1 of three is unused, the segments kept are
      // numbered 0 and 2.
      if (s.type == PT_NULL)
        continue;
      s.flags = get_le32(p + P_FLAGS);
      s.offset = get_le64(p + P_OFFSET);
      s.vaddr = get_le64(p + P_VADDR);
      s.paddr = get_le64(p + P_PADDR);
      s.filesz = get_le64(p + P_FILESZ);
      s.memsz = get_le64(p + P_MEMSZ);
      s.align = get_le64(p + P_ALIGN);
      // Only PT_LOAD entries that occupy memory are held to the file's bounds; the others are kept
      // with offset and filesz as found.
      if (s.type == PT_LOAD && s.memsz && !inside(s.offset, s.filesz, size))
        return "its segment " + std::to_string(i) + " (" + hex(s.filesz) + " bytes at file offset "
               + hex(s.offset) + ") lies outside the file (" + std::to_string(size) + " bytes)";
      program.segments.push_back(s);
    }
  return "";
}

} // namespace Image_tool
