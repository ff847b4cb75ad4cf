#include "loader_elf_match.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "format/elf_format.h"
#include "hex_text.h"
#include "tool_error.h"

namespace Image_tool {

namespace {

using namespace Elf;

struct Section
{
  std::string name;
  uint64_t addr, offset, size;
};

// The PROGBITS sections named .text and .data.
std::vector<Section> compared_sections(Bytes const &elf, std::string const &what)
{
  auto fail = [&](std::string const &msg) { throw Tool_error(what + ": " + msg); };
  uint64_t const size = elf.size();
  if (size < EHDR_SIZE || std::memcmp(elf.data(), "\177ELF", MAGIC_SIZE) != 0
      || elf[EI_CLASS] != ELFCLASS64 || elf[EI_DATA] != ELFDATA2LSB)
    fail("not a 64-bit little-endian ELF file");
  uint64_t const shoff = get_le64(&elf[E_SHOFF]);
  uint64_t const entsize = get_le16(&elf[E_SHENTSIZE]), n = get_le16(&elf[E_SHNUM]);
  uint64_t const strndx = get_le16(&elf[E_SHSTRNDX]);
  if (entsize < SHDR_UP_TO_SIZE || shoff > size || (size - shoff) / entsize < n || strndx >= n)
    fail("section header table truncated");
  auto header = [&](uint64_t i) { return &elf[shoff + i * entsize]; };
  uint64_t const names = get_le64(header(strndx) + SH_OFFSET),
                 names_size = get_le64(header(strndx) + SH_SIZE);
  if (names > size || size - names < names_size)
    fail("section name table truncated");

  std::vector<Section> out;
  for (uint64_t i = 0; i < n; ++i)
    {
      uint8_t const *h = header(i);
      uint64_t const name = get_le32(h + SH_NAME);
      if (get_le32(h + SH_TYPE) != SHT_PROGBITS || name >= names_size)
        continue;
      char const *p = reinterpret_cast<char const *>(&elf[names + name]);
      std::string const s(p, strnlen(p, names_size - name));
      if (s != ".text" && s != ".data")
        continue;
      Section sec{ s, get_le64(h + SH_ADDR), get_le64(h + SH_OFFSET), get_le64(h + SH_SIZE) };
      if (sec.offset > size || size - sec.offset < sec.size)
        fail("its section " + s + " lies outside the file");
      out.push_back(sec);
    }
  if (std::none_of(out.begin(), out.end(), [](Section const &s) { return s.name == ".text"; }))
    fail("no .text section: cannot tell whether it is the ELF file the loader was made from");
  return out;
}

} // namespace

void check_loader_elf(Bytes const &elf, std::string const &elf_what, uint64_t image_base,
                      Bytes const &loader, std::string const &loader_what)
{
  for (Section const &s : compared_sections(elf, elf_what))
    {
      std::string const mismatch = elf_what + ": not the ELF file " + loader_what
                                   + " was made from: its " + s.name + " (" + hex(s.size)
                                   + " bytes at " + hex(s.addr) + ")";
      std::string const why
          = "; the end of the loader's own part would come from another build (kernstart.so "
            "belongs to kernstart.efi, kernstart-plain.elf to kernstart.bin)";
      if (s.addr < image_base)
        throw Tool_error(mismatch + " lies below the image base " + hex(image_base) + why);
      uint64_t const pos = s.addr - image_base;
      uint8_t const *want = &elf[s.offset];
      uint64_t const present = pos < loader.size() ? std::min(s.size, loader.size() - pos) : 0;
      uint64_t differs = UINT64_MAX;
      if (present && std::memcmp(&loader[pos], want, present) != 0)
        for (uint64_t i = 0; i < present && differs == UINT64_MAX; ++i)
          if (loader[pos + i] != want[i])
            differs = i;
      for (uint64_t i = present; i < s.size && differs == UINT64_MAX; ++i)
        if (want[i])
          differs = i;
      if (differs != UINT64_MAX)
        throw Tool_error(mismatch + " differs from " + loader_what + " at file offset "
                         + hex(pos + differs) + why);
    }
}

} // namespace Image_tool
