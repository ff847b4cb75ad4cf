/*
 * Finds the address ranges of the memory routines in the loader's ELF file, so that instructions
 * run there can be told from the loader's others. loader_code walks the symbol tables, lets
 * is_routine choose the functions, and turns their addresses into offsets from ImageBase. It then
 * sorts and merges them into disjoint ranges, to which a caller adds the base where the loader
 * ran.
 */
#include "memory_routines_code.h"

#include <string.h>

#include <algorithm>

#include "benchmarks.h"
#include "bytes.h"
#include "elf_symbols.h"
#include "file_io.h"
#include "format/elf_format.h"
#include "tool_error.h"

namespace Bench {

using namespace Elf;

namespace {
// In the Itanium C++ mangling _ZN opens a nested name and 15 is the length of the name after it,
// so this matches members whatever their parameters.
constexpr char member_prefix[] = "_ZN15Memory_routines";

bool is_routine(std::string const &name, bool in_file)
{
  return in_file || name.compare(0, strlen(member_prefix), member_prefix) == 0 || name == "memcpy"
         || name == "memmove" || name == "memset";
}
} // namespace

Loader_code loader_code(std::string const &elf_path)
{
  Loader_code code;
  try
    {
      Image_tool::Bytes const elf = Image_tool::read_file(elf_path);
      uint64_t const base = Image_tool::elf_symbol_value(elf, "ImageBase", elf_path);
      code.own_end = Image_tool::elf_symbol_value(elf, "_kernstart_end", elf_path) - base;
      // elf_symbol_value has checked the header and the section table.
      uint64_t const shoff = get_le64(&elf[E_SHOFF]);
      unsigned const shentsize = get_le16(&elf[E_SHENTSIZE]), shnum = get_le16(&elf[E_SHNUM]);
      auto section = [&](unsigned i) { return &elf[shoff + uint64_t(i) * shentsize]; };
      for (unsigned i = 0; i < shnum; ++i)
        {
          uint8_t const *sh = section(i);
          if (get_le32(sh + SH_TYPE) != SHT_SYMTAB)
            continue;
          uint64_t const off = get_le64(sh + SH_OFFSET), len = get_le64(sh + SH_SIZE);
          // A symbol table's link field is the section index of its string table, where the names
          // are.
          uint8_t const *strsh = section(get_le32(sh + SH_LINK));
          uint64_t const stroff = get_le64(strsh + SH_OFFSET), strlen = get_le64(strsh + SH_SIZE);
          bool in_file = false;
          for (uint64_t s = 0; s + SYM_SIZE <= len; s += SYM_SIZE)
            {
              uint8_t const *sym = &elf[off + s];
              uint32_t const name_at = get_le32(sym + ST_NAME);
              if (name_at >= strlen)
                continue;
              // The length is capped at the end of the string table, so a name without a
              // terminator is not read past it.
              std::string const name(reinterpret_cast<char const *>(&elf[stroff + name_at]),
                                     strnlen(reinterpret_cast<char const *>(&elf[stroff + name_at]),
                                             strlen - name_at));
              // The low four bits hold the type and the high four the binding: 0x12 is a global
              // (1) function (2).
              unsigned const type = sym[ST_INFO] & 0xf;
              bool const local = sym[ST_INFO] >> 4 == STB_LOCAL;
              // A file's own symbols are locals; the globals come last.
              if (type == STT_FILE || !local)
                in_file = type == STT_FILE && name == "memory_routines.cc";
              uint64_t const value = get_le64(sym + ST_VALUE), size = get_le64(sym + ST_SIZE);
              // Symbols below the base are passed over because the unsigned subtraction would
              // wrap.
              if (type == STT_FUNC && size && value >= base && is_routine(name, in_file))
                code.memory_routines.push_back(Code_range{ value - base, value - base + size });
            }
        }
    }
  catch (Image_tool::Tool_error const &e)
    {
      fail(e.what());
    }
  if (code.memory_routines.empty())
    fail(elf_path + " has no symbols of the memory routines");
  // Two names of one function count once.
  std::vector<Code_range> &r = code.memory_routines;
  std::sort(r.begin(), r.end(),
            [](Code_range const &a, Code_range const &b) { return a.begin < b.begin; });
  // Merges in place: r[0..n) are the ranges kept, and n never passes the element being read. With
  // [0, 8), [0, 8), [8, 12) the second folds into the first, while the third only touches it and
  // stays separate. A caller that sums counts per range relies on there being no overlap.
  size_t n = 0;
  for (Code_range const &c : r)
    if (n && c.begin < r[n - 1].end)
      r[n - 1].end = std::max(r[n - 1].end, c.end);
    else
      r[n++] = c;
  r.resize(n);
  return code;
}

} // namespace Bench
