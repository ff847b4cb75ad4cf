#include "elf_symbols.h"

#include <cstring>

#include "bytes.h"
#include "tool_error.h"

namespace Image_tool {

namespace {
constexpr unsigned SHT_SYMTAB = 2;
constexpr unsigned SHT_DYNSYM = 11;
constexpr unsigned SYM_SIZE = 24;
} // namespace

uint64_t elf_symbol_value(Bytes const &elf, std::string const &symbol, std::string const &what)
{
  auto fail = [&](std::string const &msg) { throw Tool_error(what + ": " + msg); };
  uint64_t size = elf.size();
  if (size < 64 || std::memcmp(elf.data(), "\177ELF", 4) != 0 || elf[4] != 2 || elf[5] != 1)
    fail("not a 64-bit little-endian ELF file");
  uint64_t shoff = get_le64(&elf[0x28]);
  unsigned shentsize = get_le16(&elf[0x3a]), shnum = get_le16(&elf[0x3c]);
  if (shentsize < 64 || shoff > size || (size - shoff) / shentsize < shnum)
    fail("section header table truncated");
  auto section = [&](unsigned i) { return &elf[shoff + uint64_t(i) * shentsize]; };

  for (unsigned wanted : { SHT_SYMTAB, SHT_DYNSYM })
    for (unsigned i = 0; i < shnum; ++i)
      {
        uint8_t const *sh = section(i);
        if (get_le32(sh + 4) != wanted)
          continue;
        uint64_t off = get_le64(sh + 0x18), len = get_le64(sh + 0x20);
        unsigned link = get_le32(sh + 0x28);
        if (off > size || size - off < len || link >= shnum)
          fail("symbol table truncated");
        uint8_t const *strsh = section(link);
        uint64_t stroff = get_le64(strsh + 0x18), strlen = get_le64(strsh + 0x20);
        if (stroff > size || size - stroff < strlen)
          fail("string table truncated");
        for (uint64_t s = 0; s + SYM_SIZE <= len; s += SYM_SIZE)
          {
            uint8_t const *sym = &elf[off + s];
            uint64_t name = get_le32(sym);
            if (name >= strlen)
              continue;
            char const *p = reinterpret_cast<char const *>(&elf[stroff + name]);
            uint64_t max = strlen - name;
            if (symbol.size() < max && std::memcmp(p, symbol.data(), symbol.size()) == 0
                && p[symbol.size()] == '\0')
              return get_le64(sym + 8);
          }
      }
  fail("no symbol " + symbol);
  return 0;
}

} // namespace Image_tool
