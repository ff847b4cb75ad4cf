/*
 * Finds a symbol's value by walking the section headers to a symbol table and comparing names
 * through the string table it links to. Offsets and lengths read from the file are tested against
 * its size before they are followed, and a failed test is thrown as Tool_error.
 */
#include "elf_symbols.h"

#include <cstring>

#include "bytes.h"
#include "format/elf_format.h"
#include "tool_error.h"

namespace Image_tool {

using namespace Elf;

uint64_t elf_symbol_value(Bytes const &elf, std::string const &symbol, std::string const &what)
{
  auto fail = [&](std::string const &msg) { throw Tool_error(what + ": " + msg); };
  uint64_t size = elf.size();
  if (size < EHDR_SIZE || std::memcmp(elf.data(), "\177ELF", MAGIC_SIZE) != 0
      || elf[EI_CLASS] != ELFCLASS64 || elf[EI_DATA] != ELFDATA2LSB)
    fail("not a 64-bit little-endian ELF file");
  uint64_t shoff = get_le64(&elf[E_SHOFF]);
  unsigned shentsize = get_le16(&elf[E_SHENTSIZE]), shnum = get_le16(&elf[E_SHNUM]);
  // Dividing the room left avoids overflow, and testing shentsize first rules out a zero divisor:
  // 640 bytes hold ten 64-byte headers.
  if (shentsize < SHDR_SIZE || shoff > size || (size - shoff) / shentsize < shnum)
    fail("section header table truncated");
  auto section = [&](unsigned i) { return &elf[shoff + uint64_t(i) * shentsize]; };

  // Every SHT_SYMTAB section is searched before any SHT_DYNSYM one, so the former wins when both
  // have the name.
  for (uint32_t wanted : { SHT_SYMTAB, SHT_DYNSYM })
    for (unsigned i = 0; i < shnum; ++i)
      {
        uint8_t const *sh = section(i);
        if (get_le32(sh + SH_TYPE) != wanted)
          continue;
        uint64_t off = get_le64(sh + SH_OFFSET), len = get_le64(sh + SH_SIZE);
        unsigned link = get_le32(sh + SH_LINK);
        if (off > size || size - off < len || link >= shnum)
          fail("symbol table truncated");
        uint8_t const *strsh = section(link);
        uint64_t stroff = get_le64(strsh + SH_OFFSET), strlen = get_le64(strsh + SH_SIZE);
        if (stroff > size || size - stroff < strlen)
          fail("string table truncated");
        for (uint64_t s = 0; s + SYM_SIZE <= len; s += SYM_SIZE)
          {
            uint8_t const *sym = &elf[off + s];
            uint64_t name = get_le32(sym + ST_NAME);
            if (name >= strlen)
              continue;
            char const *p = reinterpret_cast<char const *>(&elf[stroff + name]);
            uint64_t max = strlen - name;
            // The strict comparison leaves room for the terminator: a three-letter name needs max
            // to be at least 4. The terminator test keeps a longer name with the same start from
            // matching.
            if (symbol.size() < max && std::memcmp(p, symbol.data(), symbol.size()) == 0
                && p[symbol.size()] == '\0')
              return get_le64(sym + ST_VALUE);
          }
      }
  fail("no symbol " + symbol);
  return 0;
}

} // namespace Image_tool
